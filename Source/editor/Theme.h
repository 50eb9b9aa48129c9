#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// Colours of the window. Every painting routine reads the active palette `ov`
// by entry name at paint time; the editor's applyTheme copies one of the two
// fixed schemes into it, whole. The positions marked spare are carried along
// but read by nobody.
struct Palette
{
    juce::Colour background, text, accent, lufsLine, rmsLine, spare5, frame, spare7, spare8, spare9, spare10,
                 boxFill, boxOutline, matchIdle, transportIdle, spare15, spare16, peakLine, infoInk;
};

extern const Palette ovLight;
extern const Palette ovDark;
extern Palette ov;

// Where a palette holds each line group's colour (True Peak, LUFS, RMS): its
// line in the visualizer and its box under it.
inline constexpr juce::Colour Palette::* ovGroupLines[] { &Palette::peakLine, &Palette::lufsLine, &Palette::rmsLine };

// The colour of a line group in the active palette.
inline juce::Colour ovGroupColour (int group)
{
    return ov.*ovGroupLines[group <= 0 ? 0 : group == 1 ? 1 : 2];
}

// How far apart two opaque colours stand as WCAG 2 measures it: the ratio
// of their relative luminances, each plus 0.05, from 1 (alike) to 21.
double ovContrast (juce::Colour a, juce::Colour b);

// `colour` where it stands at least `ratio` from `background`; else the
// least mix of it toward white (on a dark background) or black (on a light
// one) that does. For pictures read away from the window: the palettes
// themselves stay as they are.
juce::Colour ovWithContrast (juce::Colour colour, juce::Colour background, double ratio);

// Jost Regular, or Jost Medium when `medium`, from the embedded font data:
// each created once per process, on first use.
juce::Typeface::Ptr ovTypeface (bool medium);

// The window's design grid: every length is given in units of a grid this
// wide and high, scaled by window width / designWidth.
namespace OvDesign
{
    constexpr float width = 2183.0f;
    constexpr float height = 700.0f;
}

// Jost as the window sets it: every text with this extra letter spacing,
// and most of it at 1.05 times its design size.
namespace OvType
{
    inline constexpr float kerning = 0.019f;
    inline constexpr float sizeFactor = 1.05f;
}

// Regular Jost of a design size at scale s, as text of the window uses it
// (1.05 times the size), and the readout row's font (exactly the size).
juce::Font ovScaledFont (float s, float size);
juce::Font ovRowFont (float s);

// A click that opens a popup menu: the right button, or Ctrl held, on every
// platform (the framework counts Ctrl only on macOS).
inline bool ovIsPopupClick (const juce::ModifierKeys& mods) noexcept { return mods.isRightButtonDown() || mods.isCtrlDown(); }
