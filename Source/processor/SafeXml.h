#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The settings file and the host state are outside data: a hand-edited,
// damaged or hostile document must never hang or crash the host. Both
// formats are one element of a few short attributes.
namespace OvSafeXml
{
    // Parses a document of the settings' or the host state's size and
    // shape; nothing for anything larger, deeper, or with a DTD (whose
    // entities can name other files or expand without end).
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    // A regular file's text, read no further than the size limit; nothing
    // for a folder, pipe or device, or a file too large to be ours.
    std::unique_ptr<juce::XmlElement> parse (const juce::File& file);

    // The framework's XML state block: magic number, text length, text.
    std::unique_ptr<juce::XmlElement> parse (const void* data, int size);

    // A number attribute; one that is absent, or not a finite number
    // ("nan", "inf"), reads as the fallback.
    double number (const juce::XmlElement& xml, const juce::Identifier& name, double fallback);
}
