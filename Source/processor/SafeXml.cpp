#include "processor/SafeXml.h"
#include "analysis/AudioFileReader.h"

#include <cmath>

namespace OvSafeXml
{
    constexpr int maxBytes = 65536;

    // Every element or declaration starts with '<', so their count bounds
    // how deep a document can nest (the parser recurses once a level).
    constexpr int maxTags = 64;

    // Parses a document of the settings' or the host state's size and
    // shape; nothing for anything larger, deeper, or with a DTD (whose
    // entities can name other files or expand without end).
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        if (text.getNumBytesAsUTF8() > (size_t) maxBytes || text.containsIgnoreCase ("<!DOCTYPE"))
            return {};

        int tags = 0;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p == '<' && ++tags > maxTags)
                return {};

        return juce::parseXML (text);
    }

    // A regular file's text, read no further than the size limit; nothing
    // for a folder, pipe or device, or a file too large to be ours.
    std::unique_ptr<juce::XmlElement> parse (const juce::File& file)
    {
        if (! OvAudioFile::isRegularFile (file))
            return {};

        juce::FileInputStream in (file);
        juce::MemoryBlock bytes;
        if (! in.openedOk() || in.readIntoMemoryBlock (bytes, maxBytes + 1) > (size_t) maxBytes)
            return {};

        return parse (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
    }

    // A number attribute; one that is absent, or not a finite number
    // ("nan", "inf"), reads as the fallback.
    double number (const juce::XmlElement& xml, const juce::Identifier& name, double fallback)
    {
        const auto v = xml.getDoubleAttribute (name, fallback);
        return std::isfinite (v) ? v : fallback;
    }

    // The framework's XML state block: magic number, text length, text.
    std::unique_ptr<juce::XmlElement> parse (const void* data, int size)
    {
        constexpr juce::uint32 magic = 0x21324356;
        constexpr int headerSize = 8;
        if (data == nullptr || size <= headerSize || juce::ByteOrder::littleEndianInt (data) != magic)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        if (length <= 0)
            return {};

        return parse (juce::String::fromUTF8 (static_cast<const char*> (data) + headerSize,
                                              juce::jmin (size - headerSize, length)));
    }
}
