#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "analysis/AnalysisResult.h"
#include "analysis/Failure.h"
#include "processor/LoadJob.h"
#include "processor/Parameters.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// What the worker thread was last started for. `busy` tells whether it runs.
enum JobKind
{
    noJob = 0,
    loadJob = 1,
    exportJob = 2
};

// The plug-in's processor: owner of every piece of state that outlives the
// window, the real-time audio path and the worker thread that loads and
// exports files (it is itself that thread).
//
// Threads: the host's audio thread calls only processBlock; the message thread
// runs the editor and the transport operations; the worker thread runs one job
// at a time. Scalars shared between them are atomics; strings, files and
// buffers are guarded by infoLock, analysisLock and playLock, each taken alone.
class OrvaneAudioProcessor : public juce::AudioProcessor,
                             public juce::Thread,
                             private OvLoadJob::Host
{
public:
    // Whether a new processor starts from the user's global settings. A tool
    // that only analyses and exports (the command line) leaves them alone.
    enum class GlobalSettings { read, ignore };

    explicit OrvaneAudioProcessor (GlobalSettings settings = GlobalSettings::read);
    ~OrvaneAudioProcessor() override;

    //==============================================================================
    // Host-facing operations, on the threads the framework calls them on
    // (processBlock on the audio thread alone; the rest on the message
    // thread, or the host's thread that stands for it).
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // Transport, called on the message thread.
    void startPlayback();
    void stopPlayback();
    void rewindPlayback();
    void setCursor (juce::int64 position);

    //==============================================================================
    // Jobs and posting to the message thread. A request made while a job is
    // pending or running is dropped. Requests and clearFile on the message
    // thread; setStatus, setFailure and post on any thread.
    //
    // A load the user asks for starts at Gain 0 dB. One that brings back
    // what a project had (its saved state, or the same file again at a new
    // host rate) keeps the Gain the project has: the project sounds as it
    // was saved.
    enum class LoadGain { startAtZero, keep };
    void requestLoad (const juce::File& file, LoadGain gain = LoadGain::startAtZero);
    void requestExport (const juce::File& target);
    void setStatus (const juce::String& text);
    // A job's failure: the status text the window shows, and why (what the
    // command-line tool shows, see failureReason). A stop shows nothing.
    void setFailure (const juce::String& text, const OvFailure& why);
    void post (std::function<void (OrvaneAudioProcessor&)> action);

    // Unloads the file (not while a job runs).
    void clearFile();

    // Whether an export may start now: an analysed, non-silent file whose
    // highest true peak plus Gain stays at or below 0 dBTP. (Message thread.)
    bool canExport() const;

    // The export proposed for the loaded file: "<name>_OV.wav" beside it,
    // numbered when taken; no file when nothing is loaded. (Any thread, as
    // are asWavFile and isAudioFile.)
    juce::File defaultExportFile() const;

    // The file an export chosen as `chosen` writes: the same name with its
    // last extension replaced by ".wav" (or ".wav" added).
    static juce::File asWavFile (const juce::File& chosen);

    // Whether any of the names is an audio file the window accepts.
    static bool isAudioFile (const juce::StringArray& files);

    // The gain parameter's value in dB (any thread), and a change made by
    // the program itself, inside a change gesture, so the host records it as
    // one move (message thread).
    float getGainDb() const noexcept { return gainParam->get(); }
    void setGainDb (float db);

    //==============================================================================
    // Gain cap and Match Target (message thread).

    // Recomputes gainCap: the Gain that puts the file's highest true peak on
    // peakTarget, or the top of the range when there is no such peak.
    void refreshCap();

    // Target Peak Max, limited to its range; the cap follows, Gain stays.
    void setPeakTarget (float dB);

    // Gain as the editor sets it: it can always be lowered, but raised only
    // up to the cap (or kept where it already is above it).
    void setGainLimited (float dB);

    // Moves Gain onto the cap, or back to where it was when already there.
    void matchTarget();
    bool isMatched() const;

    // Sets Gain so that the file's integrated loudness lands on a target, as
    // far as a true-peak ceiling and the Gain range allow: Gain = target -
    // integrated loudness, lowered until the highest true peak plus Gain is
    // at or below the ceiling, then held within the Gain range. Nothing (and
    // Gain unchanged) when the file has no integrated loudness.
    struct LoudnessMatch
    {
        float gainDb = 0.0f;
        float loweredForCeilingDb = 0.0f;   // how far the ceiling held Gain below the target's Gain
        float heldByRangeDb = 0.0f;         // how far the Gain range held it further from there
    };
    std::optional<LoudnessMatch> matchLoudness (float targetLufs, float ceilingDbtp);

    // File Peak Max and Integrated LUFS with Gain applied; nothing when the
    // file has no such value. (Any thread, as is getAnalysis.)
    std::optional<float> filePeakWithGain() const;
    std::optional<float> integratedWithGain() const;

    std::shared_ptr<OvAnalysis> getAnalysis() const;

    //==============================================================================
    // Global settings: read once by the constructor, written after every
    // change of a preference (message thread).
    static juce::File settingsFile();
    void saveGlobalSettings();

    //==============================================================================
    // Update check: once per processor, on a short-lived thread of its own
    // (started on the message thread; versionKey on any).
    void checkForUpdate();
    static int versionKey (const juce::String& version);

    // The web server asked for the version file (tests point it elsewhere),
    // and where it is unless the environment says otherwise.
    juce::String updateServer;
    static juce::String defaultUpdateServer();

    //==============================================================================
    // The loaded file as the window and the tools show it, and the last
    // status text: copies, taken under infoLock (any thread).
    struct LoadedFile
    {
        juce::File file;
        juce::String name;
        double sampleRate = 0.0;
        juce::int64 length = 0;   // frames at the file's rate

        double seconds() const noexcept { return sampleRate > 0.0 ? (double) length / sampleRate : 0.0; }
    };
    LoadedFile loadedFile() const;
    juce::String statusText() const;
    juce::String failureReason() const;   // why the last status is a failure; empty for any other status

    //==============================================================================
    // State, grouped by who touches it. Code outside the processor reads the
    // guarded groups through the accessors above and getAnalysis().

    // Preferences: written on the message thread (the editor, the settings
    // file), read by the editor.
    std::atomic<bool> darkMode { false };
    std::atomic<bool> hideInfo { false };
    std::atomic<bool> hoverValues { true };
    std::atomic<bool> playFromStart { true };
    float uiZoom = 1.0f;
    juce::String updateSeen;

    // The update check's answer: set on the message thread from what the
    // check's own thread posts.
    juce::String latestVersion;
    std::atomic<bool> updateAvailable { false };
    std::atomic<bool> updateCheckStarted { false };

    // Gain, Target Peak Max and the lines: written on the message thread
    // (the window, the host state); the audio thread reads the parameter.
    juce::AudioParameterFloat* gainParam = nullptr;
    std::atomic<float> peakTarget { OvTarget::defaultDb };
    std::atomic<float> gainCap { OvGain::maxDb };
    float gainBeforeMatch = 0.0f;
    std::array<std::atomic<bool>, OvMeasure::numGroups> lineShown { OvLines::defaultShown[0], OvLines::defaultShown[1], OvLines::defaultShown[2] };
    std::array<std::atomic<int>, OvMeasure::numGroups> lineChoice { OvLines::defaultChoice[0], OvLines::defaultChoice[1], OvLines::defaultChoice[2] };

    // The audio thread's own: the gain ramp; and the host's rate, set by
    // prepareToPlay.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> smoothedGain { 1.0f };
    std::atomic<double> hostSampleRate { 44100.0 };

    // `fileLoaded`, the transport and the job's claim are read anywhere.
    std::atomic<int> statusSerial { 0 };   // counts every status set, so a repeated text shows again
    std::atomic<bool> fileLoaded { false };
    std::atomic<juce::int64> playLength { 0 };
    std::atomic<bool> playing { false };
    std::atomic<juce::int64> playPos { 0 };
    std::atomic<juce::int64> cursorPos { 0 };

    // The jobs: `busy` is claimed on the message thread before a job starts.
    std::atomic<int> job { noJob };
    std::atomic<bool> busy { false };

    // How far the running job has got, 0 to 1, for progress displays.
    std::atomic<float> jobProgress { 0.0f };

    // How the load job reads and meters (set before a load is requested).
    // The worker thread stays the one owner of the job: with more than one
    // thread it starts helpers that live only inside the job, and the
    // readings are the same to the bit either way. The command-line tool,
    // which never plays, keeps no decoded audio, so its memory does not grow
    // with the file's length.
    int loadThreads = juce::jmax (1, juce::SystemStats::getNumCpus());
    bool keepPlayback = true;

private:
    //==============================================================================
    // The state a lock guards, reached from outside through loadedFile(),
    // statusText(), failureReason() and getAnalysis() (tests and benchmarks:
    // tests/ProcessorAccess.h).
    friend struct OvProcessorAccess;

    // infoLock guards the loaded file's description and the status text
    // (written by the jobs and the message thread).
    juce::CriticalSection infoLock;
    juce::File currentFile;
    juce::String fileName;
    double fileSampleRate = 0.0;
    juce::int64 fileLength = 0;
    juce::String status;
    juce::String statusReason;

    // analysisLock guards the published analysis (immutable once published:
    // a reader holds its own copy of the pointer, see getAnalysis).
    juce::CriticalSection analysisLock;
    std::shared_ptr<OvAnalysis> analysis;

    // playLock guards the playback copy: a job swaps it; the audio thread
    // only try-locks it. The transport is atomics, moved by the message
    // thread and the audio thread.
    juce::CriticalSection playLock;
    juce::AudioBuffer<float> playBuffer;

    // A job's inputs: set on the message thread as it is claimed, then read
    // only by the worker thread while it runs.
    juce::File pendingFile;
    LoadGain pendingLoadGain = LoadGain::startAtZero;
    juce::File exportTarget;
    float exportGainDb = 0.0f;

    static BusesProperties busesFor (WrapperType wrapper);
    void run() override;
    void startJob (JobKind kind);
    void playFileInto (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void readGlobalSettings();
    void readLineSelection (const juce::XmlElement& xml);
    static void postTo (juce::WeakReference<OrvaneAudioProcessor> weak,
                        std::function<void (OrvaneAudioProcessor&)> action);
    void replaceLoadedFile (const juce::File& file, double sampleRate, juce::int64 length);

    // What the jobs (processor/LoadJob.h, processor/ExportJob.h) are given
    // of the processor, on the worker thread.
    bool shouldStop() const override;
    std::atomic<float>& progress() override;
    void finish (const juce::String& status, const OvFailure& why) override;
    void beginLoading (const juce::File& file, double sampleRate, juce::int64 expectedLength) override;
    void unload() override;
    void publish (std::shared_ptr<OvAnalysis> result, juce::AudioBuffer<float>&& playback, juce::int64 length) override;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OrvaneAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessor)
};
