#pragma once

#include <cstdint>
#include <cstring>

// Helpers for the arithmetic on vectors of lanes (the compiler's vector
// extensions) that must be inlined into every loop that uses them.
namespace OvLanes
{
    // |v| of every lane, as std::abs gives it (the sign bit cleared).
    template <typename V>
    [[gnu::always_inline]] inline V absLanes (V v) noexcept
    {
        if constexpr (sizeof (v[0]) == sizeof (std::uint64_t))
        {
            typedef std::uint64_t Bits __attribute__ ((vector_size (sizeof (V))));
            Bits bits;
            std::memcpy (&bits, &v, sizeof (v));
            bits &= 0x7fffffffffffffffu;
            std::memcpy (&v, &bits, sizeof (v));
        }
        else
        {
            typedef std::uint32_t Bits __attribute__ ((vector_size (sizeof (V))));
            static_assert (sizeof (v[0]) == sizeof (std::uint32_t));
            Bits bits;
            std::memcpy (&bits, &v, sizeof (v));
            bits &= 0x7fffffffu;
            std::memcpy (&v, &bits, sizeof (v));
        }
        return v;
    }
}
