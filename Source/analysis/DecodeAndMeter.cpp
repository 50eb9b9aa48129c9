#include "analysis/DecodeAndMeter.h"

#include <algorithm>
#include <iterator>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
    constexpr auto stopPollInterval = std::chrono::milliseconds (10);
    constexpr int chunksPerPart = 4;   // what each reader decodes at a stretch, when two share a file

    using OvReason::outOfMemory, OvReason::noAudio;

    // What the threads of a parallel run share, under its lock.
    struct StageState
    {
        std::mutex lock;
        std::condition_variable changed;
        juce::int64 length = std::numeric_limits<juce::int64>::max();   // frames: known once a reader has found the end
        juce::int64 delivered = 0;         // the furthest frame any reader has decoded up to
        juce::int64 decoded = 0;           // chunks decoded, all of them from the first on
        std::vector<juce::int64> ready;    // which chunk each slot holds once decoded (-1: none yet)
        int decodersLeft = 0;
        bool decoderDone = false;          // no further chunk will come
        std::map<juce::int64, juce::int64> metAt;   // a stretch's first frame, as one reader has found it (OvAudioFile::nextFrameAt)

        // The file turned out unreadable; the first reason found is kept.
        void fail (const juce::String& reason)
        {
            if (! failed)
                why = reason;
            failed = true;
        }

        // Two readers meet where a stretch begins: one going on from the
        // stretch before, one that moved there. Only if both found its
        // first frame at the same place was every byte between read.
        void meet (juce::int64 stretch, const OvResult<juce::int64>& at, double rate)
        {
            if (! at)
                fail (at.reason());
            else if (const auto other = metAt.find (stretch); other == metAt.end())
                metAt.emplace (stretch, *at);
            else
            {
                if (other->second != *at)
                    fail (framesOutOfPlace (stretch * stretchFrames, rate));
                metAt.erase (other);
            }
        }

        // Once the readers are done, no stretch within the audio may have
        // been reached by one side only.
        void checkEveryStretchMet (double rate)
        {
            for (const auto& m : metAt)
                if (m.first * stretchFrames < length)
                    return fail (framesOutOfPlace (m.first * stretchFrames, rate));
        }

        static juce::String framesOutOfPlace (juce::int64 frame, double rate)
        {
            return "damaged near " + OvReason::seconds ((double) frame / rate) + ": frames out of place";
        }

        static constexpr juce::int64 stretchFrames = (juce::int64) chunksPerPart * OvDecodeAndMeter::chunk;

        bool started = false, failed = false, stop = false;
        juce::String why;
        std::array<juce::int64, 4> consumed {};   // chunks each reader is done with: the filter half, the true-peak half, the extra feeds
        size_t readers = 2;                        // the extra feeds count only where there are any

        juce::int64 leastConsumed() const { return *std::min_element (consumed.begin(), consumed.begin() + (std::ptrdiff_t) readers); }
    };



    using Outcome = OvResult<OvDecodeAndMeter::Decoded>;
    constexpr int chunk = OvDecodeAndMeter::chunk;

    // Chunk k's channel pointers.
    using ChunkChannels = float* [OvMeterEngine::maxChannels];

    // What every run works with, on one thread or several: where chunk k
    // lands (the channels kept in the kept audio, the others in a slot of a
    // small ring), one chunk's decoding, the progress shown and the engine's
    // room.
    class RunContext
    {
    public:
        RunContext (OvAudioFile& s, int numChannels, OvMeterEngine& e, const OvDecodeAndMeter::Settings& st)
            : source (s), channels (numChannels), engine (e), settings (st),
              keptChannels (st.keep != nullptr ? std::min (numChannels, st.keep->numChannels()) : 0),
              slots (st.parallel ? OvDecodeAndMeter::ringChunks : 1),
              expected (std::max ((juce::int64) 1, s.expectedLength))
        {
            jassert (channels >= 1 && channels <= OvMeterEngine::maxChannels);
            if (channels > keptChannels)
                ring.setSize (channels - keptChannels, chunk * (int) slots);
            // (The ring's channel pointers are taken once, here: asking the
            // buffer for them marks it as written, which its threads must
            // not race on.)
            ringData = ring.getArrayOfWritePointers();
        }

        bool shouldStop() const { return settings.shouldStop != nullptr && settings.shouldStop(); }

        // True when every chunk has a place of its own, in the kept audio:
        // decoding may then run as far ahead as it gets.
        bool keepsEveryChannel() const { return keptChannels == channels; }

        void chunkAt (juce::int64 k, ChunkChannels& into) const
        {
            for (int c = 0; c < channels; ++c)
                into[c] = c < keptChannels ? settings.keep->chunkChannel (k, c)
                                           : ringData[c - keptChannels] + (k % slots) * chunk;
        }

        // One decoded chunk: its frames, or why the file cannot be read (or
        // is longer than allowed).
        OvResult<int> decode (OvAudioFile& reader, juce::int64 k, juce::int64 before) const
        {
            try
            {
                ChunkChannels into;
                chunkAt (k, into);
                const auto got = reader.read (into, channels, chunk);
                if (got && before + *got > settings.maxLength)
                    return OvReason::longerThan (settings.maxLength);
                return got;
            }
            catch (const std::bad_alloc&)
            {
                return outOfMemory();   // more audio than memory: refused like any file that cannot be read
            }
        }

        void showProgress (juce::int64 metered) const
        {
            if (settings.progress != nullptr)
                *settings.progress = (float) std::min (0.99, (double) metered / (double) expected);
        }

        // The engine's points grow with the audio, on the thread that closes its blocks.
        void makeRoom (juce::int64 frames) const { engine.reserve (OvMeterEngine::capacityFor (frames, engine.sampleRate)); }

        OvAudioFile& source;
        const int channels;
        OvMeterEngine& engine;
        const OvDecodeAndMeter::Settings& settings;
        const int keptChannels;   // the first of them, which the kept audio holds
        const juce::int64 slots;

    private:
        const juce::int64 expected;
        juce::AudioBuffer<float> ring;
        float* const* ringData = nullptr;
    };

    // One thread: each chunk is decoded and metered in turn.
    Outcome runOnOneThread (const RunContext& run)
    {
        juce::int64 length = 0;
        for (juce::int64 k = 0;; ++k)
        {
            if (run.shouldStop())
                return OvFailure::stop();

            const auto decoded = run.decode (run.source, k, length);
            if (! decoded)
                return decoded.failure();
            const auto got = *decoded;
            if (got == 0)
                break;

            ChunkChannels audio;
            run.chunkAt (k, audio);
            run.makeRoom (length + got);
            run.engine.process (audio, run.channels, got);
            try
            {
                for (const auto& feed : run.settings.alsoFeed)
                    feed.take (audio, got);
            }
            catch (const std::bad_alloc&)
            {
                return outOfMemory();
            }
            length += got;
            run.showProgress (length);

            if (got < chunk)
                break;
        }

        if (run.shouldStop())
            return OvFailure::stop();
        if (length < 1)
            return noAudio();

        run.engine.finish();
        return OvDecodeAndMeter::Decoded { length, run.source.audioChecksum() };
    }

    // In parallel, every part is a lane of its own: the decoder (itself on
    // two threads where the codec allows); then, taking the chunks in order,
    // the engine's true-peak half and any extra feeds, and on the calling
    // thread the engine's filter half, which then closes the blocks from the
    // parts of both. The true-peak parts wait in a ring.
    class ParallelRun
    {
    public:
        explicit ParallelRun (const RunContext& r)
            : run (r), partsPerChunk ((size_t) (chunk / r.engine.blockSize + 2))
        {
            state.readers = firstFeedReader + std::min (run.settings.alsoFeed.size(), state.consumed.size() - firstFeedReader);
            for (auto& parts : peakParts)
                parts.resize (partsPerChunk);

            // A second reader of the same file, where one is worth it,
            // decodes every other stretch of chunks.
            if (run.source.decodesInParts && run.source.expectedLength > (juce::int64) chunksPerPart * chunk)
                secondSource = run.source.openAgain();
            decoders.push_back (&run.source);
            if (secondSource != nullptr)
                decoders.push_back (secondSource.get());
            state.decodersLeft = (int) decoders.size();
        }

        // (A run left by an exception still ends its lanes before they go.)
        ~ParallelRun() { endLanes (true); }

        // Starts every lane but this thread's; false (and none left
        // running) when no threads are to be had.
        bool startLanes()
        {
            try
            {
                for (size_t d = 0; d < decoders.size(); ++d)
                    lanes.emplace_back ([this, d] { decoderLane (d); });
                for (auto reader = firstFeedReader; reader < state.readers; ++reader)
                    lanes.emplace_back ([this, reader] { feedLane (reader); });
                lanes.emplace_back ([this] { peakLane(); });
            }
            catch (const std::system_error&)
            {
                endLanes (true);
                return false;
            }

            {
                const std::lock_guard<std::mutex> l (state.lock);
                state.started = true;
            }
            state.changed.notify_all();
            return true;
        }

        // This thread's lane, then the end of the run.
        Outcome finish()
        {
            filterLane();

            const auto stopped = run.shouldStop();
            endLanes (stopped);

            if (stopped || state.stop)
                return OvFailure::stop();
            if (state.failed)
                return reasonOfOneReader();
            if (state.length < 1 || state.length == std::numeric_limits<juce::int64>::max())
                return noAudio();

            run.engine.finish();
            return OvDecodeAndMeter::Decoded { state.length, run.source.audioChecksum()
                                                               + (secondSource != nullptr ? secondSource->audioChecksum() : 0) };
        }

    private:
        static constexpr size_t filterReader = 0, peakReader = 1, firstFeedReader = 2;

        // Why the file cannot be read, as one reader going through it finds:
        // which of two readers came on the damage first, and from where,
        // must not change what the user is told. (Only what two readers
        // alone can find, frames that are not where a reader going on from
        // before meets them, is theirs to say.)
        OvFailure reasonOfOneReader()
        {
            const OvFailure found { state.why };
            if (secondSource == nullptr)
                return found;
            const auto again = run.source.openAgain();
            if (again == nullptr)
                return found;
            for (;;)
            {
                if (run.shouldStop())
                    return OvFailure::stop();
                const auto got = again->read (nullptr, 0, chunk);
                if (! got)
                    return got.failure();
                if (*got < chunk)
                    return found;
            }
        }
        static constexpr int peakChunks = OvDecodeAndMeter::ringChunks;

        // A decoder: a few chunks ahead of the slowest reader when the audio
        // is not kept, as far ahead as it gets when it is. It starts only
        // once every lane is running.
        void decoderLane (size_t d)
        {
            auto* reader = decoders[d];
            juce::int64 position = 0;   // the frame this reader's next read begins with

            for (juce::int64 k = 0;; ++k)
            {
                if ((k / chunksPerPart) % (juce::int64) decoders.size() != (juce::int64) d)
                    continue;

                const auto start = k * chunk;
                {
                    std::unique_lock<std::mutex> l (state.lock);
                    state.changed.wait (l, [&]
                    {
                        return state.stop || state.failed
                            || (state.started && (run.keepsEveryChannel() || k - state.leastConsumed() < run.slots));
                    });
                    if (state.stop || state.failed || start >= state.length)
                        break;
                }

                // A stretch after another reader's: this one moves on to it.
                OvResult<juce::int64> end = start;
                OvResult<int> got = 0;
                std::optional<Meeting> met;
                if (position != start)
                {
                    end = reader->seek (start);
                    if (end && *end == start)
                        met.emplace (k / chunksPerPart, reader->nextFrameAt());
                }
                if (end && *end == start)
                {
                    got = run.decode (*reader, k, start);
                    if (got)
                        end = start + *got;
                    if (got && *got == chunk && (k + 1) % chunksPerPart == 0 && decoders.size() > 1)
                        met.emplace ((k + 1) / chunksPerPart, reader->nextFrameAt());
                }

                const auto foundEnd = ! got || *got < chunk;
                noteDecoded (k, got, end, met);
                if (foundEnd)
                    break;
                position = start + chunk;
            }

            {
                const std::lock_guard<std::mutex> l (state.lock);
                if (--state.decodersLeft == 0)
                {
                    state.decoderDone = true;
                    state.checkEveryStretchMet (run.source.sampleRate);
                }
            }
            state.changed.notify_all();
        }

        // Where a reader found a stretch's first frame in the file.
        struct Meeting
        {
            Meeting (juce::int64 s, OvResult<juce::int64> a) : stretch (s), at (std::move (a)) {}
            juce::int64 stretch;
            OvResult<juce::int64> at;
        };

        // What a decoder found for chunk k: `got` frames reaching frame
        // `end` (or why not), and where a stretch began.
        void noteDecoded (juce::int64 k, const OvResult<int>& got, const OvResult<juce::int64>& end, const std::optional<Meeting>& met)
        {
            {
                const std::lock_guard<std::mutex> l (state.lock);
                if (met.has_value())
                    state.meet (met->stretch, met->at, run.source.sampleRate);
                if (! end)
                    state.fail (end.reason());
                else if (! got)
                    state.fail (got.reason());
                else
                {
                    // Where the audio ends, the readers must agree.
                    if (*got < chunk)
                    {
                        if (*end < state.delivered)
                            state.fail (StageState::framesOutOfPlace (*end, run.source.sampleRate));
                        state.length = std::min (state.length, *end);
                    }
                    if (*end > state.length)
                        state.fail (StageState::framesOutOfPlace (state.length, run.source.sampleRate));
                    state.delivered = std::max (state.delivered, *end);

                    // Chunks count as decoded in order, however the readers
                    // share them out.
                    if (*got > 0)
                        state.ready[readyAt (k)] = k;
                    while (state.decoded * chunk < state.length && state.ready[readyAt (state.decoded)] == state.decoded)
                        ++state.decoded;
                }
            }
            state.changed.notify_all();
        }

        // Where it is noted that chunk k has been decoded: its ring slot, or
        // a place of its own when the audio is kept (under the lock).
        size_t readyAt (juce::int64 k)
        {
            const auto at = (size_t) (run.keepsEveryChannel() ? k : k % run.slots);
            if (state.ready.size() <= at)
                state.ready.resize (at + 1, -1);
            return at;
        }

        // An extra feed (the playback resampler), given every chunk in order.
        void feedLane (size_t reader)
        {
            const auto& feed = run.settings.alsoFeed[reader - firstFeedReader];
            try
            {
                readChunks (reader, always, [&] (float* const* audio, juce::int64, juce::int64, int n) { feed.take (audio, n); });
            }
            catch (const std::bad_alloc&)
            {
                {
                    const std::lock_guard<std::mutex> l (state.lock);
                    state.fail (outOfMemory().reason);
                }
                state.changed.notify_all();
            }
        }

        // The true-peak half. Its parts of chunk k take the slot of chunk
        // k - peakChunks, whose blocks must have closed first.
        void peakLane()
        {
            const auto slotFree = [&] (juce::int64 k) { return k - state.consumed[filterReader] < peakChunks; };
            readChunks (peakReader, slotFree, [&] (float* const* audio, juce::int64 k, juce::int64, int n)
            {
                const auto slot = (size_t) (k % peakChunks);
                meterChunk (run.engine.peaks, peakParts[slot].data(), n, [&] (int done, int pass)
                {
                    const float* x[OvMeterEngine::maxChannels];
                    for (int c = 0; c < run.channels; ++c)
                        x[c] = audio[c] + done;
                    run.engine.meterPeaks (x, run.channels, pass);
                });
            });
        }

        // The calling thread: the filter half, then the blocks, once the
        // true-peak half has been through the same chunk.
        void filterLane()
        {
            std::vector<OvFilterHalf::Part> filterParts (partsPerChunk);
            readChunks (filterReader, always, [&] (float* const* audio, juce::int64 k, juce::int64 start, int n)
            {
                const auto count = meterChunk (run.engine.filters, filterParts.data(), n, [&] (int done, int pass)
                {
                    const float* x[OvMeterEngine::maxChannels];
                    for (int c = 0; c < run.channels; ++c)
                        x[c] = audio[c] + done;
                    run.engine.meterFilters (x, run.channels, pass);
                });

                {
                    std::unique_lock<std::mutex> l (state.lock);
                    while (! (state.stop || state.failed || state.consumed[peakReader] > k))
                    {
                        state.changed.wait_for (l, stopPollInterval);
                        if (run.shouldStop())
                            state.stop = true;
                    }
                    if (state.stop || state.failed)
                        return;   // the chunk stays unclosed; the run ends
                }

                run.makeRoom (start + n);
                const auto slot = (size_t) (k % peakChunks);
                run.engine.closeBlocks (filterParts.data(), peakParts[slot].data(), run.channels, count);
                run.showProgress (start + n);

                if (run.shouldStop())
                {
                    {
                        const std::lock_guard<std::mutex> l (state.lock);
                        state.stop = true;
                    }
                    state.changed.notify_all();
                }
            });
        }

        // The parts of one chunk's blocks, pass by pass; how many. (Both
        // halves complete the same blocks: they meter the same frames from
        // the same place in the open block.)
        template <typename Half, typename Part, typename MeterPass>
        int meterChunk (Half& half, Part* parts, int n, MeterPass&& meterPass)
        {
            int count = 0;
            for (int done = 0; done < n;)
            {
                const auto pass = std::min (n - done, run.engine.maxFramesPerPass());
                meterPass (done, pass);
                std::copy (half.blocks.closed.begin(), half.blocks.closed.begin() + half.blocks.closedCount, parts + count);
                count += half.blocks.closedCount;
                done += pass;
            }
            return count;
        }

        static bool always (juce::int64) { return true; }

        // A reader takes the chunks in order as they are decoded; false when
        // the run stops or the file turns out unreadable. A reader may be
        // held back further (`mayStart`) until room is free for what it
        // produces.
        template <typename MayStart, typename Use>
        bool readChunks (size_t reader, MayStart&& mayStart, Use&& use)
        {
            for (juce::int64 k = 0;; ++k)
            {
                juce::int64 start = 0;
                int n = 0;
                {
                    std::unique_lock<std::mutex> l (state.lock);
                    while (! (state.stop || state.failed || (state.decoded > k ? mayStart (k) : state.decoderDone)))
                    {
                        state.changed.wait_for (l, stopPollInterval);
                        if (reader == filterReader && run.shouldStop())
                            state.stop = true;
                    }
                    if (state.stop || state.failed)
                        return false;
                    if (state.decoded <= k)
                        return true;
                    start = k * chunk;
                    n = (int) std::min ((juce::int64) chunk, state.length - start);
                }

                ChunkChannels audio;
                run.chunkAt (k, audio);
                use (audio, k, start, n);

                {
                    const std::lock_guard<std::mutex> l (state.lock);
                    state.consumed[reader] = k + 1;
                }
                state.changed.notify_all();
            }
        }

        void endLanes (bool stop)
        {
            {
                const std::lock_guard<std::mutex> l (state.lock);
                state.started = true;
                state.stop = state.stop || stop;
            }
            state.changed.notify_all();
            for (auto& lane : lanes)
                lane.join();
            lanes.clear();
        }

        const RunContext& run;
        StageState state;
        const size_t partsPerChunk;
        std::array<std::vector<OvPeakHalf::Part>, peakChunks> peakParts;
        std::unique_ptr<OvAudioFile> secondSource;
        std::vector<OvAudioFile*> decoders;
        std::vector<std::thread> lanes;
    };
}

OvResult<OvDecodeAndMeter::Decoded> OvDecodeAndMeter::run (OvAudioFile& source, int channels, OvMeterEngine& engine, const Settings& settings)
{
    const RunContext context (source, channels, engine, settings);
    if (! settings.parallel)
        return runOnOneThread (context);

    ParallelRun parallel (context);
    if (! parallel.startLanes())
        return runOnOneThread (context);   // no threads to be had: the same work on this one (nothing read yet)
    return parallel.finish();
}
