/*
 * Holds the light and dark palettes and `ov`, the live scheme that starts as the light one. It
 * loads the embedded regular and medium typefaces once each and builds the scaled fonts from the
 * regular face. It also measures contrast by WCAG 2 relative luminance and can push a colour
 * toward white or black until it stands out from a background.
 */
#include "editor/Theme.h"

#include <OvFontData.h>

//==============================================================================
// The two colour schemes. Spare positions repeat the text colour: nothing
// reads them, but a scheme is always a whole record.
const Palette ovLight {
    juce::Colour (0xffdcd9d5), juce::Colour (0xff2b2b2b), juce::Colour (0xffb95d26), juce::Colour (0xff58895a),
    juce::Colour (0xff5273b8), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b),
    juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0x00000000),
    juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b),
    juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xffb95d26),
};

const Palette ovDark {
    juce::Colour (0xff1a1a1a), juce::Colour (0xff9c9891), juce::Colour (0xff694d39), juce::Colour (0xff616a47),
    juce::Colour (0xff53637d), juce::Colour (0xff9c9891), juce::Colour (0xff8f8a82), juce::Colour (0xff9c9891),
    juce::Colour (0xff9c9891), juce::Colour (0xff9c9891), juce::Colour (0xff9c9891), juce::Colour (0xff3b3938),
    juce::Colour (0x00000000), juce::Colour (0xff6a6763), juce::Colour (0xff464441), juce::Colour (0xff9c9891),
    juce::Colour (0xff9c9891), juce::Colour (0xff8c8a85), juce::Colour (0xff9c9891),
};

// A mutable copy, so every colour read through ov follows whichever palette is assigned to it.
Palette ov = ovLight;

juce::Typeface::Ptr ovTypeface (bool medium)
{
    // As function-local statics, each face is created on the first call and shared by every later
    // one.
    static const auto regular = juce::Typeface::createSystemTypefaceFor (OvFontData::Jost_400Regular_ttf,
                                                                         (size_t) OvFontData::Jost_400Regular_ttfSize);
    static const auto mediumFace = juce::Typeface::createSystemTypefaceFor (OvFontData::Jost_500Medium_ttf,
                                                                            (size_t) OvFontData::Jost_500Medium_ttfSize);
    return medium ? mediumFace : regular;
}

namespace
{
    constexpr float rowFontSize = 36.0f;

    juce::Font jost (float height)
    {
        return juce::Font (juce::FontOptions (ovTypeface (false))).withHeight (height).withExtraKerningFactor (OvType::kerning);
    }
}

// ovScaledFont scales the design size by both s and OvType::sizeFactor, while ovRowFont uses a
// fixed 36-unit height times s alone, so s = 0.5 gives an 18-pixel row font.
juce::Font ovScaledFont (float s, float size) { return jost (s * size * OvType::sizeFactor); }
juce::Font ovRowFont (float s) { return jost (s * rowFontSize); }

namespace
{
    // WCAG 2's relative luminance: each channel made linear, then weighted.
    double luminance (juce::Colour c)
    {
        const auto linear = [] (juce::uint8 v)
        {
            const auto x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    }
}

double ovContrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    // The 0.05 keeps the ratio finite for pure black, and the ratio runs from 1 for equal
    // luminances to 21 for black on white, (1 + 0.05) / (0 + 0.05).
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

juce::Colour ovWithContrast (juce::Colour colour, juce::Colour background, double ratio)
{
    if (ovContrast (colour, background) >= ratio)
        return colour;

    // The mix's contrast grows with its share of the far end: halving finds
    // the least share to a 256th, taken from the side that reaches the ratio.
    const auto farEnd = luminance (background) < 0.18 ? juce::Colours::white : juce::Colours::black;
    auto low = 0.0f, high = 1.0f;
    // high only moves to shares that reach the ratio, so when even the pure far end falls short it
    // stays 1 and the far end colour itself is returned.
    for (int step = 0; step < 8; ++step)
    {
        const auto mid = (low + high) / 2.0f;
        (ovContrast (colour.interpolatedWith (farEnd, mid), background) >= ratio ? high : low) = mid;
    }
    return colour.interpolatedWith (farEnd, high);
}
