/*
 * Builds the run's closing line by filling named braces in fixed templates, and formats durations
 * for it. Verdict groups appear only when asked for, and skipped verdicts only when something was
 * skipped.
 */
#include "cli/Summary.h"

namespace
{
    // The summary's wording, its fields in braces.
    constexpr const char* summaryText = "orvane-cli: {shard}{files}: {read} read{verdicts}, {unreadable} unreadable, "
                                        "{skipped} skipped{skippedVerdicts}; {audio} of audio in {wall}\n";
    constexpr const char* oneFile = "1 file";
    constexpr const char* manyFiles = "{n} files";
    constexpr const char* shardText = "shard {k}/{n}: ";
    constexpr const char* verdictsText = " ({passed} passed, {failed} failed)";

    // Fields are applied in order, each replacing every occurrence of its brace, so a value that
    // contains a later field's brace gets filled too.
    juce::String filledIn (juce::String text, std::initializer_list<std::pair<const char*, juce::String>> fields)
    {
        for (const auto& [name, value] : fields)
            text = text.replace ("{" + juce::String (name) + "}", value);
        return text;
    }
}

juce::String OvCli::spokenDuration (double seconds)
{
    // Below 59.95 s one decimal is kept (59.94 gives "59.9 s"). Above that, rounding to whole
    // seconds turns 59.96 into "1 min 0 s" rather than "60.0 s". Negative values print as "0.0 s".
    if (seconds < 59.95)
        return juce::String (juce::jmax (0.0, seconds), 1) + " s";
    const auto whole = juce::roundToInt (seconds);
    if (whole < 3600)
        return juce::String (whole / 60) + " min " + juce::String (whole % 60) + " s";
    // Minutes are rounded from the raw seconds, so 3599.6 s, whose whole seconds round to 3600,
    // reads "1 h 0 min" rather than "60 min 0 s".
    const auto minutes = juce::roundToInt (seconds / 60.0);
    return juce::String (minutes / 60) + " h " + juce::String (minutes % 60) + " min";
}

juce::String OvCli::Tally::summary (bool verdicts, std::optional<Shard> shard, double wallSeconds) const
{
    const auto judged = [verdicts] (int passes, int fails)
    {
        return verdicts ? filledIn (verdictsText, { { "passed", juce::String (passes) }, { "failed", juce::String (fails) } }) : juce::String();
    };
    return filledIn (summaryText, { { "shard", shard ? filledIn (shardText, { { "k", juce::String (shard->k) }, { "n", juce::String (shard->n) } }) : juce::String() },
                                    { "files", files == 1 ? juce::String (oneFile) : filledIn (manyFiles, { { "n", juce::String (files) } }) },
                                    { "read", juce::String (read) },
                                    { "verdicts", judged (passed, failed) },
                                    { "unreadable", juce::String (unreadable) },
                                    { "skipped", juce::String (skipped) },
                                    { "skippedVerdicts", skipped > 0 ? judged (skippedPassed, skippedFailed) : juce::String() },
                                    { "audio", spokenDuration (audioSeconds) },
                                    { "wall", spokenDuration (wallSeconds) } });
}
