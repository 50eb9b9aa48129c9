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
#include <limits>

using namespace OvCli;

namespace
{
    constexpr int maxRanges = 100;   // time ranges listed per broken limit; the rest are counted

    // Where a maximum first occurs: the time of the first point of its
    // series that reaches it (each maximum is the largest of its points).
    // Nothing for the two integrated readings, which are no maximum, or for
    // no value.
    std::optional<double> firstReached (const OvAnalysis& a, int m)
    {
        if (! OvMeasure::rows[m].isMaximum || a.maxima[(size_t) m] <= ovNoValueDb)
            return {};
        const auto& points = a.series[(size_t) m];
        for (size_t k = 0; k < points.size() && (int) k < a.numPoints; ++k)
            if (points[k] >= a.maxima[(size_t) m])
                return (double) k * a.secondsPerPoint;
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

    // How a file was measured, so that a reading that disagrees with
    // another meter's can be explained: the decoder, what it trims, the
    // channels measured, the true-peak oversampling at the file's rate,
    // the gates and the windows.
    juce::String measurement (const OvAnalysis& a)
    {
        const auto windowOf = [] (int measure) { return OvMeasure::rows[measure].windowMs; };
        const auto lossy = a.codec == "mp3" || a.codec == "vorbis";
        const auto step = OvTruePeak::stepFor (a.sampleRate);
        juce::String m;
        m << "{\"decoder\":" << jsonString (OvAudioFile::decoderVersion())
          << ",\"codec\":" << jsonString (a.codec)
          << ",\"gapless\":" << jsonString (lossy ? "the encoder's delay and padding removed, as the file's headers give them"
                                                   : "nothing to remove: the format keeps every sample")
          << ",\"channelsMeasured\":" << a.numChannels << ",\"fileChannels\":" << a.fileChannels
          << ",\"channelsWeighted\":" << jsonString ("the first two, each weight 1.0 (a mono file counts as the same "
                                                       "signal on both, as it plays)")
          << ",\"truePeakOversampling\":" << (step == 1 ? 4 : step == 2 ? 2 : 1)
          << ",\"gates\":{\"absoluteLufs\":-70,\"relativeLu\":-10}"
          << ",\"loudnessRangeGates\":{\"absoluteLufs\":-70,\"relativeLu\":-20,\"percentiles\":[10,95]}"
          << ",\"windowsMs\":{\"point\":" << OvMeterMath::msPerBlock
          << ",\"peak\":[" << windowOf (OvMeasure::peak5ms) << "," << windowOf (OvMeasure::peak10ms) << "]"
          << ",\"momentary\":" << windowOf (OvMeasure::lufsMomentary) << ",\"shortTerm\":" << windowOf (OvMeasure::lufsShortTerm)
          << ",\"gatingBlock\":" << windowOf (OvMeasure::lufsMomentary) << ",\"gatingStep\":" << OvMeterMath::blocksPerGatingStep * OvMeterMath::msPerBlock
          << ",\"rms\":[" << windowOf (OvMeasure::rms50ms) << "," << windowOf (OvMeasure::rms300ms) << "]}}";
        return m;
    }

    //==========================================================================
    // check: one limit, the reading it judges and by how much it misses.
    struct Range { double from, to; };
    struct Criterion
    {
        const char* label; const char* key; std::optional<float> reading; juce::String limit, unit; float miss;
        std::vector<Range> ranges {};   // where the file breaks it (at most maxRanges of them)
        int moreRanges = 0;             // and how many more
    };

    // The stretches of points of a series above a limit, from the start of
    // the first point to the end of the last.
    void findRangesAbove (Criterion& c, const OvAnalysis& a, int m, float max)
    {
        const auto& points = a.series[(size_t) m];
        const auto n = std::min ((int) points.size(), a.numPoints);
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
            if ((int) c.ranges.size() < maxRanges)
                c.ranges.push_back ({ start * a.secondsPerPoint, k * a.secondsPerPoint });
            else
                ++c.moreRanges;
        }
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
        const auto atMost = [&] (const char* label, const char* key, std::optional<float> value, std::optional<float> max, const char* unit)
        {
            if (! max.has_value())
                return;
            const auto miss = value.has_value() ? std::max (0.0f, *value - *max) : 0.0f;
            criteria.push_back ({ label, key, value, "<= " + juce::String (*max, 2) + " " + unit, unit, miss });
        };

        if (o.integrated.has_value())
        {
            const auto v = reading (OvMeasure::lufsIntegrated);
            // No integrated loudness (silence, under 0.4 s) cannot meet a loudness target.
            const auto off = v.has_value() ? *v - *o.integrated : std::numeric_limits<float>::infinity();
            criteria.push_back ({ "Integrated", "integratedLufs", v,
                                  juce::String (*o.integrated, 2) + " LUFS +/- " + juce::String (*o.tolerance, 2) + " LU", "LUFS",
                                  std::abs (off) > *o.tolerance + 0.005f ? off : 0.0f });
        }
        atMost ("True Peak max", "truePeakMax", reading (OvMeasure::truePeak), o.maxTruePeak, "dBTP");
        atMost ("Loudness Range", "loudnessRange", ovLoudnessRange (a.series[OvMeasure::lufsShortTerm]), o.maxLra, "LU");
        atMost ("Short-term max", "shortTermMax", reading (OvMeasure::lufsShortTerm), o.maxShortTerm, "LUFS");
        atMost ("Momentary max", "momentaryMax", reading (OvMeasure::lufsMomentary), o.maxMomentary, "LUFS");

        for (auto& c : criteria)
        {
            if (c.miss == 0.0f || isAlbum)
                continue;
            const auto key = juce::String (c.key);
            if (key == "truePeakMax") findRangesAbove (c, a, OvMeasure::truePeak, *o.maxTruePeak);
            if (key == "shortTermMax") findRangesAbove (c, a, OvMeasure::lufsShortTerm, *o.maxShortTerm);
            if (key == "momentaryMax") findRangesAbove (c, a, OvMeasure::lufsMomentary, *o.maxMomentary);
        }
        return criteria;
    }

    juce::String verdictJson (const std::vector<Criterion>& criteria, bool passes, const OvAnalysis& a, const std::string& path)
    {
        juce::String line;
        line << jsonSubject (path, nameIn (a, path)) << ",\"pass\":" << (passes ? "true" : "false") << ",\"criteria\":[";
        for (size_t i = 0; i < criteria.size(); ++i)
        {
            const auto& c = criteria[i];
            line << (i > 0 ? "," : "") << "{\"reading\":\"" << c.key << "\",\"value\":"
                 << (c.reading.has_value() ? exactNumber (*c.reading) : juce::String ("null"))
                 << ",\"limit\":" << jsonString (c.limit) << ",\"pass\":" << (c.miss == 0.0f ? "true" : "false")
                 << ",\"missesBy\":" << (c.miss == 0.0f || ! std::isfinite (c.miss) ? juce::String ("null") : exactNumber (c.miss));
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
            if (c.miss == 0.0f)
                return juce::String ("passes");
            if (! std::isfinite (c.miss))
                return juce::String ("fails: no reading");
            const auto lu = juce::String (std::abs (c.miss), 2);
            return "misses by " + juce::String (c.miss > 0.0f ? "+" : "-") + lu + (juce::String (c.unit) == "dBTP" ? " dB" : " LU");
        };

        juce::String text;
        text << nameIn (a, path) << ": " << (passes ? "PASS" : "FAIL") << "\n";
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
            line << ",\"measurement\":" << measurement (a);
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
         << line ("Channels", juce::String (a.fileChannels)
                                  + (a.fileChannels > a.numChannels ? " (first " + juce::String (a.numChannels) + " analysed)" : juce::String()))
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

OvCli::Verdict OvCli::verdictOn (const Options& o, const OvAnalysis& a, const std::string& path)
{
    const auto criteria = criteriaFor (o, a, path.empty());
    const auto passes = std::all_of (criteria.begin(), criteria.end(), [] (const Criterion& c) { return c.miss == 0.0f; });
    return { o.json ? verdictJson (criteria, passes, a, path) : verdictText (criteria, passes, a, path), passes };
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
