#include "cli/Plot.h"
#include "cli/PrintedName.h"
#include "editor/PluginEditor.h"
#include "analysis/PartFile.h"

float OvCli::scaleAt100() { return (float) OvWindowShape::sizeAtZoom (1.0f).x / OvDesign::width; }
juce::Rectangle<int> OvCli::plotAt100() { return OrvaneAudioProcessorEditor::plotBoundsFor (scaleAt100()); }

juce::File OvCli::pictureFor (const Options& o, const std::string& path)
{
    if (o.files.size() <= 1)
        return o.outFile.file();
    const auto name = fileNameOf (path);
    if (! isUtf8 (name))
        return {};
    const auto dot = name.rfind ('.');
    const auto stem = dot == 0 || dot == std::string::npos ? name : name.substr (0, dot);
    return o.outFile.file().getChildFile (juce::String::fromUTF8 (stem.data(), (int) stem.size()) + ".png");
}

OvResult<juce::File> OvCli::writePlot (const Options& o, OrvaneAudioProcessor& p, const OvAnalysis& a, const std::string& path)
{
    for (int g = 0; g < OvMeasure::numGroups; ++g)
    {
        p.lineShown[(size_t) g] = o.shown[(size_t) g];
        p.lineChoice[(size_t) g] = o.choice[(size_t) g];
    }
    ov = o.dark ? ovDark : ovLight;

    PlotView plot (p);
    plot.showsControls = false;
    // Scaled as the window's visualizer would be at this width. The caption
    // takes a strip along the bottom.
    plot.scale = scaleAt100() * (float) o.width / (float) plotAt100().getWidth();
    const auto captionHeight = juce::jmin (o.height / 4, juce::roundToInt (60.0f * plot.scale));
    plot.setBounds (0, 0, o.width, o.height - captionHeight);

    juce::Image image (juce::Image::RGB, o.width, o.height, true);
    {
        juce::Graphics g (image);
        g.fillAll (ov.background);
        plot.paintEntireComponent (g, false);

        const auto range = ovLoudnessRange (a.series[OvMeasure::lufsShortTerm]);
        const auto reading = [&] (const char* label, const juce::String& value, const char* unit)
        {
            return value.isEmpty() ? juce::String() : juce::String ("   ") + label + " " + value + " " + unit;
        };
        const auto caption = printedName (fileNameOf (path))
                             + reading ("Integrated", ovValueText (a.maxima[OvMeasure::lufsIntegrated]), "LUFS")
                             + reading ("True Peak max", ovValueText (a.maxima[OvMeasure::truePeak]), "dBTP")
                             + reading ("Loudness Range", range.has_value() ? juce::String (*range, 2) : juce::String(), "LU");
        const auto margin = juce::jmax (4, juce::roundToInt (20.0f * plot.scale));
        g.setColour (ov.text);
        g.setFont (ovScaledFont (plot.scale, 30.0f));
        g.drawText (caption, juce::Rectangle<int> (margin, o.height - captionHeight, o.width - 2 * margin, captionHeight),
                    juce::Justification::centredLeft, true);
    }

    const auto target = pictureFor (o, path);
    OvPartFile::removeStale (target);
    juce::TemporaryFile temp (target, OvPartFile::beside (target));
    {
        juce::FileOutputStream out (temp.getFile());
        const auto encoded = out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
        out.flush();
        if (! encoded || out.getStatus().failed())
            return OvReason::cannotWrite (target, out.getStatus());
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return OvReason::cannotWrite (target, "it could not be replaced");
    return target;
}
