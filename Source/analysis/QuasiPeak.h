#pragma once

// One quasi-peak programme meter: rises by a fraction of the distance to the
// rectified input each sample, falls by a constant factor.
struct OvPpm
{
    double attack = 1.0;
    double decay = 1.0;
    double level = 0.0;

    void process (double a) noexcept
    {
        if (a > level)
            level += (a - level) * attack;
        else
            level *= decay;
    }

    // The attack for which a 5 kHz burst of integrationMs reads 2 dB below
    // the same tone held steady (searched once per set of arguments).
    static double calibrate (double sampleRate, double integrationMs, double decay);

private:
    static double search (double sampleRate, double integrationMs, double decay);
};
