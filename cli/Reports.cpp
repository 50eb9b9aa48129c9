#include "cli/Reports.h"
#include "cli/PrintedName.h"
#include "analysis/AudioFileReader.h"
#include "analysis/Gating.h"
#include "analysis/MeterMath.h"
#include "analysis/PartFile.h"
#include "analysis/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace OvCli;

namespace
{
    constexpr int maxRanges = 100;   // time ranges listed per broken limit; the rest are counted

    // Where a maximum first occurs: the time of the first point of its
    // series that reaches it, or else the start of the samples after the
    // last whole block, where a peak meter's maximum can lie too (each
    // maximum is the largest of these). Nothing for the two integrated
    // readings, which are no maximum, or for no value.
    std::optional<double> firstReached (const OvAnalysis& a, int m)
    {
        if (! OvMeasure::rows[m].isMaximum || a.maxima[(size_t) m] <= ovNoValueDb)
            return {};
        const auto& points = a.series[(size_t) m];
        for (size_t k = 0; k < points.size() && (int) k < a.numPoints; ++k)
            if (points[k] >= a.maxima[(size_t) m])
                return (double) k * a.secondsPerPoint;
        if (a.lastPartialBlock[(size_t) m] >= a.maxima[(size_t) m])
            return a.numPoints * a.secondsPerPoint;
        return {};
    }

    // A float written with every digit it needs to read back the same; no
    // value (the floor) as JSON null or an empty CSV cell.
    juce::String exactNumber (float v)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.9g", (double) v);
        return text;
    }

    juce::String jsonNumber (float v) { return v <= ovNoValueDb || ! std::isfinite (v) ? "null" : exactNumber (v); }
    juce::String csvNumber (float v) { return v <= ovNoValueDb || ! std::isfinite (v) ? juce::String() : exactNumber (v); }

    // A JSON string of the text's own bytes. Bytes that are not UTF-8 (in a
    // decoder's message, say) are shown as U+FFFD, never as another
    // character; names come here printed, and so always as UTF-8.
    juce::String jsonString (const juce::String& s)
    {
        const std::string_view text (s.toRawUTF8(), s.getNumBytesAsUTF8());
        std::string out = "\"";

        for (size_t i = 0; i < text.size();)
        {
            const auto n = utf8SequenceLength (text.substr (i));
            const auto c = (unsigned char) text[i];
            if (n == 0)
            {
                out += "\\ufffd";
                ++i;
                continue;
            }

            if (n == 1 && (c < 0x20 || c == '"' || c == '\\'))
            {
                char escaped[8];
                std::snprintf (escaped, sizeof (escaped), c < 0x20 ? "\\u%04x" : "\\%c", c);
                out += escaped;
            }
            else
            {
                out.append (text.substr (i, (size_t) n));
            }
            i += (size_t) n;
        }

        out += "\"";
        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    // How a report names its subject: a file by its name, printed; the
    // album by its own.
    juce::String nameIn (const OvAnalysis& a, const std::string& path)
    {
        return path.empty() ? a.fileName : printedName (fileNameOf (path));
    }

    // The start of a file's JSON line: its path (or the album's mark) and name.
    juce::String jsonSubject (const std::string& path, const juce::String& name)
    {
        return "{\"file\":" + (path.empty() ? juce::String ("null,\"album\":true") : jsonString (printedName (path)))
               + ",\"name\":" + jsonString (name);
    }

    // What the true-peak detector reads at the file's rate (each step of
    // OvTruePeak::stepFor), and what that means for its highest content.
    struct TruePeakReading { int oversampling; const char* how; };
    constexpr TruePeakReading truePeakReadings[] {
        { 1, "the samples themselves, 1/176400 s apart or closer: content up to 24 kHz reads as it would at 4x and 48 kHz "
             "(a peak between points at most 0.7 dB low); a peak of content above 24 kHz that falls between samples can read low, "
             "3 dB at 48 kHz and more above" },
        { 2, "every other phase of the 48-tap interpolating filter, points 1/176400 s apart or closer, as at 4x and 44.1 kHz: "
             "content up to 24 kHz reads as it would there (a peak between points at most 0.7 dB low); a peak of content above "
             "24 kHz that falls between points can read up to 3 dB low" },
        { 4, "every phase of the 48-tap interpolating filter (4 phases of 12 taps) between every two samples" },
    };

    // How a file was measured, so that a reading that disagrees with
    // another meter's can be explained: the decoder, what it trims, the
    // channels measured and their weights, the filters, the true-peak
    // oversampling at the file's rate, the gates and the windows.
    juce::String measurement (const OvAnalysis& a)
    {
        const auto windowOf = [] (int measure) { return OvMeasure::rows[measure].windowMs; };
        const auto step = OvTruePeak::stepFor (a.sampleRate);
        const auto& truePeak = truePeakReadings[step == 0 ? 0 : step == 2 ? 1 : 2];
        const auto gapless = a.codec == "mp3"    ? "the encoder's delay and padding removed, as the file's headers give them"
                           : a.codec == "vorbis" ? "the encoder's delay and padding removed, as the stream's granule positions give them"
                                                 : "nothing to remove: the format keeps every sample";
        juce::String m;
        m << "{\"decoder\":" << jsonString (OvAudioFile::decoderVersion())
          << ",\"codec\":" << jsonString (a.codec)
          << ",\"gapless\":" << jsonString (gapless)
          << ",\"channelsMeasured\":" << a.numChannels << ",\"fileChannels\":" << a.fileChannels
          << ",\"channelsWeighted\":" << jsonString (ovChannelsMeasured (a))
          << ",\"layoutStated\":" << (a.channelRoles.guessed ? "false" : "true")
          << ",\"monoCountedTwice\":" << (a.numChannels == 1 ? "true" : "false")
          << ",\"kWeighting\":" << jsonString ("the high-pass stage normalised to unity gain, designed at the file's rate: "
                                                 "readings about 0.04 LU below a meter using the standard's 48 kHz coefficient table")
          << ",\"truePeakOversampling\":" << truePeak.oversampling
          << ",\"truePeak\":" << jsonString (truePeak.how)
          << ",\"gates\":{\"absoluteLufs\":-70,\"relativeLu\":-10}"
          << ",\"loudnessRangeGates\":{\"absoluteLufs\":-70,\"relativeLu\":-20,\"percentiles\":[10,95]}"
          << ",\"windowsMs\":{\"point\":" << OvMeterMath::msPerBlock
          << ",\"peak\":[" << windowOf (OvMeasure::peak5ms) << "," << windowOf (OvMeasure::peak10ms) << "]"
          << ",\"momentary\":" << windowOf (OvMeasure::lufsMomentary) << ",\"shortTerm\":" << windowOf (OvMeasure::lufsShortTerm)
          << ",\"gatingBlock\":" << windowOf (OvMeasure::lufsMomentary) << ",\"gatingStep\":" << OvMeterMath::blocksPerGatingStep * OvMeterMath::msPerBlock
          << ",\"rms\":[" << windowOf (OvMeasure::rms50ms) << "," << windowOf (OvMeasure::rms300ms) << "]}}";
        return m;
    }

    // Each measured channel's own maxima: its role, its loudness weight,
    // and the readings that each channel has (OvMeasure::isPerChannel).
    juce::String perChannel (const OvAnalysis& a)
    {
        jassert (a.channelMaxima.size() == a.channelRoles.channels.size());
        juce::String list = "[";
        for (size_t c = 0; c < a.channelMaxima.size(); ++c)
        {
            const auto& role = a.channelRoles.channels[c];
            list << (c > 0 ? "," : "") << "{\"channel\":" << jsonString (role.name) << ",\"weight\":" << ovWeightText (role.weight);
            for (const auto& row : OvMeasure::rows)
                if (OvMeasure::isPerChannel (row.kind))
                    list << ",\"" << row.key << "\":" << jsonNumber (a.channelMaxima[c][(size_t) row.index]);
            list << "}";
        }
        return list + "]";
    }

    //==========================================================================
    // check: each limit, the reading it judges and by how much it misses.

    // What the reading a limit judges needs, and so why a file can have
    // none: audio as long as a window, in whole points (none: any audio
    // will do), and some value above the level the reading counts from.
    struct Needs
    {
        const char* key;       // the criterion's
        int windowMs;
        const char* missing;   // what a file shorter than the window lacks
        const char* silent;    // what a silent file lacks
    };
    constexpr Needs needs[] {
        { "integratedLufs", OvMeasure::rows[OvMeasure::lufsMomentary].windowMs, "no integrated loudness", "no loudness above -70 LUFS" },
        { "truePeakMax", 0, "no true peak", "no peak above -120 dBTP" },
        { "loudnessRange", OvMeasure::rows[OvMeasure::lufsShortTerm].windowMs, "no short-term loudness", "no short-term loudness above -70 LUFS" },
        { "shortTermMax", OvMeasure::rows[OvMeasure::lufsShortTerm].windowMs, "no short-term loudness", "no short-term loudness above -120 LUFS" },
        { "momentaryMax", OvMeasure::rows[OvMeasure::lufsMomentary].windowMs, "no momentary loudness", "no momentary loudness above -120 LUFS" },
    };

    // Why a file (or the album) has no reading for a limit: shorter than the
    // window, or silent. The album's series are its files' joined, so one as
    // long as the window may still hold no file that is: either cause may
    // be a file's there.
    juce::String whyNotMeasured (const char* key, const OvAnalysis& a, bool isAlbum)
    {
        const auto& n = *std::find_if (std::begin (needs), std::end (needs), [key] (const Needs& x) { return std::string_view (x.key) == key; });
        char seconds[16];
        std::snprintf (seconds, sizeof (seconds), "%g s", n.windowMs / 1000.0);
        const juce::String window (seconds);
        if (a.numPoints * OvMeterMath::msPerBlock < n.windowMs)
            return "shorter than " + window + ": " + n.missing;
        if (isAlbum && n.windowMs > 0)
            return "every file silent or shorter than " + window + ": " + n.missing;
        return juce::String ("silent: ") + n.silent;
    }

    // Each limit set, judged; where a file (not the album) breaks a
    // maximum, the stretches where it does.
    std::vector<Criterion> criteriaFor (const Options& o, const OvAnalysis& a, bool isAlbum)
    {
        std::vector<Criterion> criteria;
        const auto reading = [&] (int m) -> std::optional<float>
        {
            const auto v = a.maxima[(size_t) m];
            return v > ovNoValueDb && std::isfinite (v) ? std::optional<float> (v) : std::nullopt;
        };
        const auto atMost = [&] (const char* label, const char* key, int measure, std::optional<float> value, std::optional<float> max, const char* unit)
        {
            if (! max.has_value())
                return;
            const auto miss = value.has_value() ? std::max (0.0f, *value - *max) : 0.0f;
            criteria.push_back ({ label, key, value, "<= " + juce::String (*max, 2) + " " + unit, unit, miss });
            criteria.back().measure = measure;
            criteria.back().levels = { ovNoValueDb, *max };
        };

        if (o.integrated.has_value())
        {
            // The miss is how far the reading lies outside the band, signed
            // as the reading lies from it. A reading that prints as the
            // band's edge (two decimals) is inside.
            const auto v = reading (OvMeasure::lufsIntegrated);
            const auto off = v.has_value() ? *v - *o.integrated : 0.0f;
            const auto outside = std::abs (off) - *o.tolerance;
            criteria.push_back ({ "Integrated", "integratedLufs", v,
                                  juce::String (*o.integrated, 2) + " LUFS +/- " + juce::String (*o.tolerance, 2) + " LU", "LUFS",
                                  outside > 0.005f ? std::copysign (outside, off) : 0.0f, {},
                                  juce::String (*o.integrated - *o.tolerance, 2) + " to " + juce::String (*o.integrated + *o.tolerance, 2) + " LUFS" });
            criteria.back().measure = OvMeasure::lufsIntegrated;
            criteria.back().levels = { *o.integrated - *o.tolerance, *o.integrated + *o.tolerance };
        }
        atMost ("True Peak max", "truePeakMax", OvMeasure::truePeak, reading (OvMeasure::truePeak), o.maxTruePeak, "dBTP");
        atMost ("Loudness Range", "loudnessRange", -1, ovLoudnessRange (a.series[OvMeasure::lufsShortTerm]), o.maxLra, "LU");
        atMost ("Short-term max", "shortTermMax", OvMeasure::lufsShortTerm, reading (OvMeasure::lufsShortTerm), o.maxShortTerm, "LUFS");
        atMost ("Momentary max", "momentaryMax", OvMeasure::lufsMomentary, reading (OvMeasure::lufsMomentary), o.maxMomentary, "LUFS");

        // A limit whose reading the file cannot have is not met.
        for (auto& c : criteria)
            if (! c.reading.has_value())
                c.notMeasured = whyNotMeasured (c.key, a, isAlbum);

        for (auto& c : criteria)
        {
            if (c.miss == 0.0f || isAlbum || c.measure < 0 || ! OvMeasure::rows[c.measure].isMaximum)
                continue;
            c.ranges = rangesAbove (a, c.measure, c.levels.getEnd());
            c.moreRanges = std::max (0, (int) c.ranges.size() - maxRanges);
            c.ranges.resize (std::min (c.ranges.size(), (size_t) maxRanges));
        }
        return criteria;
    }

    juce::String verdictJson (const std::vector<Criterion>& criteria, bool passes, const OvAnalysis& a, const std::string& path)
    {
        juce::String line;
        line << jsonSubject (path, nameIn (a, path)) << ",\"pass\":" << (passes ? "true" : "false");
        if (! path.empty())
            line << ",\"channelsWeighted\":" << jsonString (ovChannelsMeasured (a));
        line << ",\"criteria\":[";
        for (size_t i = 0; i < criteria.size(); ++i)
        {
            const auto& c = criteria[i];
            line << (i > 0 ? "," : "") << "{\"reading\":\"" << c.key << "\",\"value\":"
                 << (c.reading.has_value() ? exactNumber (*c.reading) : juce::String ("null"))
                 << ",\"limit\":" << jsonString (c.limit) << ",\"pass\":" << (c.passes() ? "true" : "false")
                 << ",\"missesBy\":" << (c.miss == 0.0f ? juce::String ("null") : exactNumber (c.miss));
            if (c.notMeasured.isNotEmpty())
                line << ",\"notMeasured\":" << jsonString (c.notMeasured);
            if (! c.ranges.empty())
            {
                line << ",\"ranges\":[";
                for (size_t r = 0; r < c.ranges.size(); ++r)
                    line << (r > 0 ? "," : "") << "[" << juce::String (c.ranges[r].from, 2) << "," << juce::String (c.ranges[r].to, 2) << "]";
                line << "],\"moreRanges\":" << c.moreRanges;
            }
            line << "}";
        }
        line << "]}\n";
        return line;
    }

    juce::String verdictText (const std::vector<Criterion>& criteria, bool passes, const OvAnalysis& a, const std::string& path)
    {
        const auto missText = [] (const Criterion& c)
        {
            if (c.notMeasured.isNotEmpty())
                return "not measured (" + c.notMeasured + ")";
            if (c.miss == 0.0f)
                return juce::String ("passes");
            const auto lu = juce::String (std::abs (c.miss), 2);
            return "misses by " + juce::String (c.miss > 0.0f ? "+" : "-") + lu + (juce::String (c.unit) == "dBTP" ? " dB" : " LU")
                   + (c.allowed.isEmpty() ? juce::String() : " (allowed " + c.allowed + ")");
        };

        juce::String text;
        text << nameIn (a, path) << ": " << (passes ? "PASS" : "FAIL") << "\n";
        if (! path.empty())
            text << "  " << juce::String ("Channels").paddedRight (' ', 17) << ovChannelsMeasured (a) << "\n";
        for (const auto& c : criteria)
            text << "  " << juce::String (c.label).paddedRight (' ', 17)
                 << juce::String (c.reading.has_value() ? juce::String (*c.reading, 2) + " " + c.unit : juce::String ("none")).paddedRight (' ', 14)
                 << "limit " << c.limit.paddedRight (' ', 26) << missText (c) << "\n";
        for (const auto& c : criteria)
            if (! c.ranges.empty())
            {
                text << "    " << c.label << " over the limit at";
                for (size_t r = 0; r < c.ranges.size(); ++r)
                    text << (r > 0 ? "," : "") << " " << juce::String (c.ranges[r].from, 2) << "-" << juce::String (c.ranges[r].to, 2) << " s";
                if (c.moreRanges > 0)
                    text << " and " << c.moreRanges << " more";
                text << "\n";
            }
        return text;
    }

    juce::Result writeSeriesTo (const juce::File& file, const OvAnalysis& a)
    {
        juce::FileOutputStream csv (file);
        if (! csv.openedOk())
            return csv.getStatus();

        csv << "seconds";
        for (const auto& row : OvMeasure::rows)
            csv << "," << row.seriesKey;
        csv << "\n";

        for (int k = 0; k < a.numPoints; ++k)
        {
            csv << juce::String (k * a.secondsPerPoint, 4);
            for (int m = 0; m < OvMeasure::count; ++m)
                csv << "," << csvNumber (a.series[(size_t) m][(size_t) k]);
            csv << "\n";
        }

        csv.flush();
        return csv.getStatus();
    }
}

juce::String OvCli::withUnit (const juce::String& value, const char* unit)
{
    return value.isEmpty() ? value : value + " " + unit;
}

juce::String OvCli::readingsReport (const Options& o, const OvAnalysis& a, const std::string& path)
{
    const auto range = ovLoudnessRange (a.series[OvMeasure::lufsShortTerm]);
    const auto isAlbum = path.empty();

    if (o.json)
    {
        juce::String line;
        line << jsonSubject (path, nameIn (a, path))
             << ",\"sampleRate\":" << exactNumber ((float) a.sampleRate)
             << ",\"channels\":" << a.fileChannels
             << ",\"analysedChannels\":" << a.numChannels
             << ",\"durationSeconds\":" << juce::String (a.lengthSeconds, 6);
        for (int m = 0; m < OvMeasure::count; ++m)
        {
            line << ",\"" << OvMeasure::rows[m].key << "\":" << jsonNumber (a.maxima[(size_t) m]);
            if (const auto at = isAlbum ? std::nullopt : firstReached (a, m))
                line << ",\"" << OvMeasure::rows[m].key << "AtSeconds\":" << juce::String (*at, 2);
            if (m == OvMeasure::lufsIntegrated)
                line << ",\"loudnessRange\":" << (range.has_value() ? exactNumber (*range) : juce::String ("null"));
        }
        line << ",\"points\":" << a.numPoints
             << ",\"secondsPerPoint\":" << juce::String (a.secondsPerPoint, 9);
        if (! isAlbum)
            line << ",\"perChannel\":" << perChannel (a) << ",\"measurement\":" << measurement (a);
        line << "}\n";
        return line;
    }

    // A label, then its value in a column; a label alone for no value.
    const auto line = [] (const juce::String& label, const juce::String& value)
    {
        return "  " + (value.isEmpty() ? label : label.paddedRight (' ', 17) + value) + "\n";
    };

    juce::String text;
    text << nameIn (a, path) << "\n"
         << line ("Sample rate", juce::String (a.sampleRate, 0) + " Hz")
         << line ("Channels", isAlbum ? juce::String (a.fileChannels) : ovChannelsMeasured (a))
         << line ("Duration", juce::String (a.lengthSeconds, 2) + " s");
    for (int m = 0; m < OvMeasure::count; ++m)
    {
        const auto at = isAlbum ? std::nullopt : firstReached (a, m);
        text << line (OvMeasure::rows[m].reportLabel, withUnit (ovValueText (a.maxima[(size_t) m]), OvMeasure::rows[m].unit)
                                                 + (at.has_value() ? "  at " + juce::String (*at, 2) + " s" : juce::String()));
        if (m == OvMeasure::lufsIntegrated)
            text << line ("Loudness Range", range.has_value() ? juce::String (*range, 2) + " LU" : juce::String());
    }
    return text;
}

OvCli::Judgement OvCli::judge (const Options& o, const OvAnalysis& a, bool isAlbum)
{
    auto criteria = criteriaFor (o, a, isAlbum);
    const auto passes = std::all_of (criteria.begin(), criteria.end(), [] (const Criterion& c) { return c.passes(); });
    return { std::move (criteria), passes };
}

OvCli::Verdict OvCli::verdictOn (const Options& o, const OvAnalysis& a, const std::string& path)
{
    const auto j = judge (o, a, path.empty());
    return { o.json ? verdictJson (j.criteria, j.passes, a, path) : verdictText (j.criteria, j.passes, a, path), j.passes };
}

std::vector<OvCli::Range> OvCli::rangesAbove (const OvAnalysis& a, int m, float max)
{
    const auto& points = a.series[(size_t) m];
    const auto n = std::min ((int) points.size(), a.numPoints);
    std::vector<Range> ranges;

    auto lastRunEnds = -1;
    for (int k = 0; k < n;)
    {
        if (! (points[(size_t) k] > max))
        {
            ++k;
            continue;
        }
        const auto start = k;
        while (k < n && points[(size_t) k] > max)
            ++k;
        ranges.push_back ({ start * a.secondsPerPoint, k * a.secondsPerPoint });
        lastRunEnds = k;
    }

    if (! (a.lastPartialBlock[(size_t) m] > max))
        return ranges;
    if (lastRunEnds == a.numPoints)
        ranges.back().to = a.lengthSeconds;
    else
        ranges.push_back ({ a.numPoints * a.secondsPerPoint, a.lengthSeconds });
    return ranges;
}

juce::String OvCli::failureJson (const std::string& path, const juce::String& reason)
{
    return jsonSubject (path, printedName (fileNameOf (path))) + ",\"error\":" + jsonString (reason) + "}\n";
}

// Written beside the target and moved over it once complete, so that a full
// disk never leaves a half-written file in its place.
juce::Result OvCli::writeSeries (const juce::File& target, const OvAnalysis& a)
{
    OvPartFile::removeStale (target);
    juce::TemporaryFile temp (target, OvPartFile::beside (target));
    if (const auto written = writeSeriesTo (temp.getFile(), a); written.failed())
        return written;
    return temp.overwriteTargetFileWithTemporary() ? juce::Result::ok() : juce::Result::fail ("it could not be replaced");
}

OvAnalysis OvCli::albumOf (const std::vector<const OvAnalysis*>& files)
{
    OvAnalysis album;
    album.fileName = "Album (" + juce::String ((int) files.size()) + " files)";
    album.secondsPerPoint = files.front()->secondsPerPoint;
    album.sampleRate = files.front()->sampleRate;
    double rawBlocks = 0.0;
    for (const auto* file : files)
    {
        const auto& a = *file;
        album.lengthSeconds += a.lengthSeconds;
        album.numChannels = std::max (album.numChannels, a.numChannels);
        album.fileChannels = std::max (album.fileChannels, a.fileChannels);
        album.numPoints += a.numPoints;
        for (int m = 0; m < OvMeasure::count; ++m)
        {
            album.series[(size_t) m].insert (album.series[(size_t) m].end(), a.series[(size_t) m].begin(),
                                             a.series[(size_t) m].begin() + std::min ((size_t) a.numPoints, a.series[(size_t) m].size()));
            album.maxima[(size_t) m] = std::max (album.maxima[(size_t) m], a.maxima[(size_t) m]);
        }
        album.gatingBlocks.insert (album.gatingBlocks.end(), a.gatingBlocks.begin(), a.gatingBlocks.end());
        album.rawEnergy += a.rawEnergy;
        rawBlocks += a.rawBlocks;
    }
    album.maxima[OvMeasure::lufsIntegrated] = ovIntegratedLoudness (album.gatingBlocks);
    album.maxima[OvMeasure::rmsIntegrated] = ovIntegratedRms (album.rawEnergy, rawBlocks);
    return album;
}
