#include "processor/PluginProcessor.h"
#include "analysis/AudioFileReader.h"

//==============================================================================
// The Standalone app: the framework's window and audio holder, with one
// difference. The framework's own settings file (audio device, window state)
// is read and written only when it is a regular file or absent: anything else
// in its place is left alone (a pipe would hold the app before its window
// ever shows; a folder or a device is no settings file), and the app starts
// with the defaults and keeps none.
#if JucePlugin_Build_Standalone
 #include <juce_audio_devices/juce_audio_devices.h>
 #include <juce_audio_utils/juce_audio_utils.h>
 #include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
    class OvStandaloneApp final : public juce::JUCEApplication
    {
    public:
        OvStandaloneApp()
        {
            juce::PropertiesFile::Options options;
            options.applicationName = JucePlugin_Name;
            options.filenameSuffix = ".settings";
            options.osxLibrarySubFolder = "Application Support";
           #if JUCE_LINUX || JUCE_BSD
            options.folderName = "~/.config";
           #endif
            appProperties.setStorageParameters (options);

            const auto file = options.getDefaultFile();
            settingsUsable = ! file.exists() || OvAudioFile::isRegularFile (file);
        }

        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            auto holder = std::make_unique<juce::StandalonePluginHolder> (settingsUsable ? appProperties.getUserSettings() : nullptr, false);
            if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            {
                headlessHolder = std::move (holder);
                return;
            }

            window = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                std::move (holder));
            window->setVisible (true);
        }

        void shutdown() override
        {
            headlessHolder = nullptr;
            window = nullptr;
            appProperties.saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (headlessHolder != nullptr)
                headlessHolder->savePluginState();
            if (window != nullptr)
                window->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
                return;
            }
            quit();
        }

    private:
        juce::ApplicationProperties appProperties;
        bool settingsUsable = true;
        std::unique_ptr<juce::StandaloneFilterWindow> window;
        std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    };
}

START_JUCE_APPLICATION (OvStandaloneApp)
#endif
