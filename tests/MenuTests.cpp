// The window's menus, help line and painted readouts, on the real editor.

#include "editor/PluginEditor.h"
#include "visualizer/PreferencesOverlay.h"
#include "visualizer/UpdateOverlay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
    using Proc = OrvaneAudioProcessor;
    using Editor = OrvaneAudioProcessorEditor;

    std::unique_ptr<Editor> editorFor (Proc& p) { return std::unique_ptr<Editor> (static_cast<Editor*> (p.createEditor())); }

    using ovtest::fakeAnalysis;

    struct Item { juce::String text; bool enabled, ticked; };

    std::vector<Item> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.push_back ({ it.getItem().text, it.getItem().isEnabled, it.getItem().isTicked });
        return items;
    }
}

TEST (ValueText, Table)
{
    struct Case { float v; const char* text; };
    const Case cases[] { { -3.456f, "-3.46" }, { 0.004f, "0.00" }, { -0.004f, "0.00" }, { 0.3f, "+0.30" },
                         { -120.0f, "" }, { -6.30f + 2.0f, "-4.30" }, { 2.0f, "+2.00" } };
    for (const auto& c : cases)
        EXPECT_EQ (ovValueText (c.v), c.text) << c.v;
}

TEST (Menus, MainMenuItemsAndEnabling)
{
    Proc p;
    const auto e = editorFor (p);

    auto items = itemsOf (e->mainMenu());
    ASSERT_EQ (items.size(), 7u);
    const char* labels[] { "Reset", "Export", "Play from Start", "Dark Mode", "Hide Info View", "Preferences" };
    for (size_t i = 0; i < std::size (labels); ++i)
        EXPECT_EQ (items[i].text, labels[i]);
    EXPECT_EQ (items[6].text, OvWeb::websiteLabel);
    EXPECT_TRUE (items[6].text.endsWith ("/orvane"));
    EXPECT_FALSE (items[1].enabled);   // no file
    EXPECT_TRUE (items[2].ticked);     // Play from Start is on by default

    // Export: enabled for a peak whose sum with Gain stays at or below
    // 0.0001 dB, and never while a job runs.
    fakeAnalysis (p, -6.3f);
    EXPECT_TRUE (itemsOf (e->mainMenu())[1].enabled);
    p.setGainDb (6.3f);
    EXPECT_TRUE (itemsOf (e->mainMenu())[1].enabled);
    p.setGainDb (6.4f);
    EXPECT_FALSE (itemsOf (e->mainMenu())[1].enabled);
    p.setGainDb (0.0f);
    p.busy = true;
    EXPECT_FALSE (itemsOf (e->mainMenu())[1].enabled);
    p.busy = false;

    // The palette item names the other palette; a newer version replaces the website.
    e->mainMenuChosen (6);
    EXPECT_TRUE (p.darkMode);
    EXPECT_EQ (itemsOf (e->mainMenu())[3].text, "Light Mode");
    e->mainMenuChosen (6);
    p.latestVersion = "9.9.9";
    EXPECT_EQ (itemsOf (e->mainMenu())[6].text, "Update Available");

    // Hide Info View empties the line and stops the help step.
    e->shownInfo = "something";
    e->mainMenuChosen (7);
    EXPECT_TRUE (p.hideInfo);
    EXPECT_TRUE (e->shownInfo.isEmpty());
    EXPECT_TRUE (itemsOf (e->mainMenu())[4].ticked);
    e->mainMenuChosen (7);
    ov = ovLight;
}

// An open menu, as the window shows it (inside the editor): its edge is the
// designed outline, the text colour at 0x59 over the background, and nothing
// darker drawn over it, in both palettes.
TEST (Menus, OutlineAsDesigned)
{
    Proc p;
    auto e = editorFor (p);
    e->addToDesktop (0);
    e->setVisible (true);

    for (const bool dark : { false, true })
    {
        p.darkMode = dark;
        e->applyTheme();
        e->showMenu();
        juce::Component* menu = nullptr;
        ASSERT_TRUE (ovtest::pumpMessagesUntil ([&]
        {
            for (auto* c : e->getChildren())
                if (c != &e->plot && dynamic_cast<juce::Button*> (c) == nullptr && dynamic_cast<juce::Label*> (c) == nullptr)
                    menu = c;
            return menu != nullptr && menu->isVisible() && menu->getHeight() > 50;
        }, 3000));

        const auto shot = menu->createComponentSnapshot (menu->getLocalBounds());
        const auto want = ov.background.overlaidWith (ov.text.withAlpha ((juce::uint8) 0x59));
        for (const auto& at : { juce::Point<int> (0, shot.getHeight() / 2), juce::Point<int> (shot.getWidth() / 2, 0),
                                juce::Point<int> (shot.getWidth() - 1, shot.getHeight() / 2) })
        {
            const auto got = shot.getPixelAt (at.x, at.y);
            EXPECT_NEAR (got.getRed(), want.getRed(), 2) << dark << " " << at.toString();
            EXPECT_NEAR (got.getGreen(), want.getGreen(), 2) << dark << " " << at.toString();
            EXPECT_NEAR (got.getBlue(), want.getBlue(), 2) << dark << " " << at.toString();
        }
        juce::PopupMenu::dismissAllActiveMenus();
        ovtest::pumpMessages (100);
    }
    p.darkMode = false;
    e->applyTheme();
}

TEST (Menus, ResetAndLineChoices)
{
    ovtest::TempFolder dir;
    for (const bool withFile : { false, true })
    {
        SCOPED_TRACE (withFile);
        Proc p;
        const auto e = editorFor (p);
        if (withFile)
            fakeAnalysis (p, -6.0f);
        p.setPeakTarget (-3.0f);
        p.setGainDb (-5.0f);
        p.lineShown[1] = true;
        p.lineChoice[0] = 2;
        Proc::settingsFile().deleteFile();

        e->mainMenuChosen (1);
        EXPECT_FALSE (p.fileLoaded);
        EXPECT_EQ (p.getAnalysis(), nullptr);
        EXPECT_FLOAT_EQ (p.peakTarget.load(), -0.1f);
        EXPECT_EQ (p.getGainDb(), 0.0f);
        EXPECT_EQ (p.gainCap.load(), 24.0f);
        EXPECT_TRUE (p.lineShown[0] && ! p.lineShown[1] && ! p.lineShown[2]);
        EXPECT_EQ (p.lineChoice[0].load(), 0);
        EXPECT_EQ (p.lineChoice[1].load(), 2);
        EXPECT_EQ (p.lineChoice[2].load(), 1);
        EXPECT_TRUE (Proc::settingsFile().existsAsFile());
    }

    // A line menu ticks the current choice; choosing the ticked one still
    // stores it and saves the settings.
    Proc p;
    const auto e = editorFor (p);
    const auto items = itemsOf (e->lineMenu (1));
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].text, "400 ms");
    EXPECT_EQ (items[1].text, "3 s");
    EXPECT_EQ (items[2].text, "Integrated");
    EXPECT_TRUE (items[2].ticked && ! items[0].ticked);

    Proc::settingsFile().deleteFile();
    e->lineMenuChosen (1, 12);
    EXPECT_EQ (p.lineChoice[1].load(), 2);
    EXPECT_TRUE (Proc::settingsFile().existsAsFile());
    e->lineMenuChosen (1, 11);
    EXPECT_EQ (p.lineChoice[1].load(), 1);
    e->lineMenuChosen (1, 0);   // dismissed
    EXPECT_EQ (p.lineChoice[1].load(), 1);
    EXPECT_EQ (e->lineMenuGroup, -1);
}

TEST (Menus, HelpForMenuTexts)
{
    Proc p;
    const auto e = editorFor (p);

    // Every label of both tables finds its own text (no earlier label or
    // rule hides it), and every text starts with its label.
    for (const auto table : { Editor::menuHelp(), Editor::lineMenuHelp() })
        for (const auto& row : table)
        {
            EXPECT_EQ (e->infoForMenuText (row.label), row.help) << row.label;
            EXPECT_TRUE (juce::String (row.help).startsWith (juce::String (row.label) + ": ")) << row.label;
        }

    struct Case { juce::String label; juce::String help; };
    const Case cases[] {
        { "Reset", "Reset: Clears the file and returns Gain, Target Peak Max and the lines to their defaults." },
        { "Export", "Export: Saves the file with Gain applied as a 24-bit WAV." },
        { "Light Mode", "Light Mode: The light palette. Shift-click the Orvane menu to toggle." },
        { "Close", "Close: Closes the panel." },
        { "125%", "125%: Window size." },
        { OvWeb::websiteLabel, OvWeb::websiteLabel + ": Opens the Orvane website." },
        { "3 s", "3 s: Perceived loudness over the last 3 s, in LUFS (ITU BS.1770). EBU R 128 calls this Short-term." },
        { "Hover Values", "Hover Values: Shows the lines' values under the pointer on the visualizer." },
        { "reset", "" },
        { "Nothing", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (e->infoForMenuText (c.label), c.help) << c.label;

    // "Integrated" depends on the line menu that is open.
    for (const int group : { -1, 1, 2 })
    {
        e->lineMenuGroup = group;
        EXPECT_EQ (e->infoForMenuText ("Integrated"),
                   group == 2 ? "Integrated: Average level of the whole file with no ear weighting, in dBFS."
                              : "Integrated: Perceived loudness of the whole file, in LUFS (ITU BS.1770).");
    }
    e->lineMenuGroup = -1;
}

TEST (HelpLine, TextsOfControlsAndAreas)
{
    Proc p;
    const auto e = editorFor (p);
    p.lineChoice[1] = 2;

    const auto lufs = Editor::choiceInfo (1, 2);
    EXPECT_EQ (lufs, "LUFS Integrated: Perceived loudness of the whole file, in LUFS (ITU BS.1770).");
    EXPECT_EQ (e->infoForComponent (&e->lineBoxes[1], {}), lufs + " Click to show or hide the line; right-click to choose another.");
    EXPECT_EQ (e->infoForComponent (e.get(), e->labelRects[1].getCentre()),
               lufs + " Click the box to show or hide the line; right-click to choose another.");
    EXPECT_TRUE (e->infoForComponent (&e->gainBox, {}).startsWith ("Gain: Level added to the output"));
    EXPECT_EQ (e->infoForComponent (e.get(), e->valueRects[6].getCentre()), e->infoForComponent (&e->gainBox, {}));
    EXPECT_EQ (e->infoForComponent (e.get(), e->wordmarkRect().getCentre()), "Main Menu: Opens the menu.");
    EXPECT_TRUE (e->infoForComponent (&e->plot, {}).startsWith ("Visualizer:"));
    EXPECT_EQ (e->infoForComponent (e.get(), { 2, 2 }), "");
    EXPECT_EQ (Editor::choiceName (2, 7), "Integrated");   // choices are clamped

    // With a file, the visualizer names it.
    OvProcessorAccess::setFileName (p, "song.flac");
    p.fileLoaded = true;
    EXPECT_EQ (e->infoForComponent (&e->plot, {}), "song.flac");

    // Past two channels, also how many were measured.
    for (const auto& [fileChannels, measured, text] : { std::tuple (6, 6, "song.flac: all 6 channels measured, the first 2 played."),
                                                        std::tuple (12, 8, "song.flac: the first 8 of 12 channels measured, the first 2 played.") })
    {
        auto a = std::make_shared<OvAnalysis>();
        a->fileChannels = fileChannels;
        a->numChannels = measured;
        OvProcessorAccess::setAnalysis (p, a);
        EXPECT_EQ (e->infoForComponent (&e->plot, {}), text);
    }
}

// Every help text shows whole in the help line, at the smallest and the
// largest window: no glyph cut off or replaced by an ellipsis, none outside
// the line.
TEST (HelpLine, EveryTextFitsAtEverySize)
{
    Proc p;
    const auto e = editorFor (p);

    juce::StringArray texts;
    const auto addAreas = [&]
    {
        for (auto* c : std::initializer_list<const juce::Component*> { &e->plot, &e->playButton, &e->stopButton, &e->lineBoxes[0],
                                                                       &e->lineBoxes[1], &e->lineBoxes[2], &e->matchButton,
                                                                       &e->gainBox, &e->targetBox })
            texts.addIfNotAlreadyThere (e->infoForComponent (c, {}));
        for (int i = 0; i < Editor::numItems; ++i)
            texts.addIfNotAlreadyThere (e->infoForComponent (e.get(), e->labelRects[(size_t) i].getCentre()));
        texts.addIfNotAlreadyThere (e->infoForComponent (e.get(), e->wordmarkRect().getCentre()));
    };
    for (int choice = 0; choice < OvMeasure::mostChoices(); ++choice)
    {
        for (auto& c : p.lineChoice)
            c = choice;
        addAreas();
    }
    for (const auto& h : Editor::menuHelp())
        texts.addIfNotAlreadyThere (h.help);
    for (const auto& h : Editor::lineMenuHelp())
        texts.addIfNotAlreadyThere (h.help);
    for (const auto* size : { "75%", "100%", "125%", "150%" })
        texts.addIfNotAlreadyThere (e->infoForMenuText (size));
    texts.addIfNotAlreadyThere (e->infoForMenuText (OvWeb::websiteLabel));
    // Why Export is off: no file, a Gain that takes the peak past 0 dBTP, a job.
    texts.addIfNotAlreadyThere (e->whyMenuItemIsOff ("Export"));
    fakeAnalysis (p, -0.05f);
    p.gainParam->setValueNotifyingHost (p.gainParam->convertTo0to1 (1.0f));
    texts.addIfNotAlreadyThere (e->whyMenuItemIsOff ("Export"));
    p.busy = true;
    texts.addIfNotAlreadyThere (e->whyMenuItemIsOff ("Export"));
    p.busy = false;
    texts.removeEmptyStrings();
    ASSERT_GT (texts.size(), 30);

    for (const auto width : { 819, 1637 })
    {
        e->setSize (width, width * 262 / 819);
        const auto line = juce::Rectangle<float> (e->frameLeft() + e->T (20), e->T (652), e->T (2143), e->T (50));
        for (const auto& text : texts)
        {
            auto glyphs = e->infoLineGlyphs (text);
            juce::String shown;
            for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
                shown << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
            EXPECT_EQ (shown.removeCharacters (" "), text.removeCharacters (" ")) << width;
            EXPECT_TRUE (line.expanded (0.5f).contains (glyphs.getBoundingBox (0, -1, true))) << width << ": " << text;
        }
    }
}

// The help line empties when the pointer leaves the window, whatever it
// leaves from: the editor's own area, the visualizer, an open menu.
TEST (HelpLine, LeavingTheWindowClearsIt)
{
    Proc p;
    fakeAnalysis (p, -6.0f);
    OvProcessorAccess::setFileName (p, "song.flac");
    auto e = editorFor (p);
    e->addToDesktop (0);
    e->setVisible (true);
    const auto ticks = [&] { for (int tick = 0; tick < 14; ++tick) e->updateInfo(); };
    const auto moveTo = [&] (juce::Point<int> screenPoint)
    {
        // The pointer itself, and the move as the system reports it to the
        // window (a virtual display's own reports come late or not at all).
        juce::Desktop::setMousePosition (screenPoint);
        ovtest::pumpMessagesUntil ([&] { return juce::Desktop::getMousePosition() == screenPoint; }, 2000);
        auto* peer = e->getPeer();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screenPoint.toFloat()), {},
                                0.0f, 0.0f, juce::Time::currentTimeMillis());
        ticks();
    };
    const auto at = [&] (juce::Point<int> editorPoint) { return e->localPointToGlobal (editorPoint); };
    const auto outside = e->getScreenBounds().getBottomRight() + juce::Point<int> (40, 40);

    moveTo (at (e->plot.getBounds().getCentre()));
    EXPECT_EQ (e->shownInfo, "song.flac");
    moveTo (outside);
    EXPECT_EQ (e->shownInfo, "");

    moveTo (at (e->labelRects[6].getCentre()));
    EXPECT_TRUE (e->shownInfo.startsWith ("Gain:")) << e->shownInfo;
    moveTo (outside);
    EXPECT_EQ (e->shownInfo, "");

    // An open menu's item, then out of the window with the menu still open.
    moveTo (at (e->wordmarkRect().getCentre()));
    e->showMenu();
    ASSERT_TRUE (ovtest::pumpMessagesUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 3000));
    e->menuStyle.onHighlight ("Export");
    ticks();
    EXPECT_TRUE (e->shownInfo.startsWith ("Export:")) << e->shownInfo;
    moveTo (outside);
    EXPECT_EQ (e->shownInfo, "");

    // Out of the window, the item the help came from drawn plain (its
    // highlight gone) takes its help with it, even one offered after the
    // pointer left; another item drawn plain changes nothing.
    juce::Image image (juce::Image::RGB, 200, 20, true);
    juce::Graphics g (image);
    const auto drawItem = [&] (const char* text, bool highlighted)
    {
        e->menuStyle.drawPopupMenuItem (g, { 0, 0, 200, 20 }, false, true, highlighted, false, false, text, {}, nullptr, nullptr);
        ticks();
    };
    drawItem ("Reset", true);
    EXPECT_TRUE (e->shownInfo.startsWith ("Reset:")) << e->shownInfo;
    drawItem ("Export", false);
    EXPECT_TRUE (e->shownInfo.startsWith ("Reset:")) << e->shownInfo;
    drawItem ("Reset", false);
    EXPECT_EQ (e->shownInfo, "");
    juce::PopupMenu::dismissAllActiveMenus();
    ovtest::pumpMessages (100);
}

// Export greyed out says why, and what to do, where the pointer rests on it
// in the open menu (an item that is off is never highlighted); once it can
// export, its own help.
TEST (HelpLine, ExportOffSaysWhy)
{
    Proc p;
    fakeAnalysis (p, -0.5f);
    p.gainParam->setValueNotifyingHost (p.gainParam->convertTo0to1 (3.0f));
    ASSERT_FALSE (p.canExport());
    auto e = editorFor (p);
    e->addToDesktop (0);
    e->setVisible (true);

    e->showMenu();
    ASSERT_TRUE (ovtest::pumpMessagesUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 3000));
    // The Export item, as the framework names it.
    juce::Component* exportItem = nullptr;
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (Editor::menuItemUnder (child) == "Export")
                exportItem = child;
            find (*child);
        }
    };
    find (*juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (exportItem, nullptr);

    const auto point = exportItem->getScreenBounds().getCentre();
    juce::Desktop::setMousePosition (point);
    ovtest::pumpMessagesUntil ([&] { return juce::Desktop::getMousePosition() == point; }, 2000);
    auto* peer = e->getPeer();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (point.toFloat()), {},
                            0.0f, 0.0f, juce::Time::currentTimeMillis());
    ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), exportItem);
    for (int tick = 0; tick < 14; ++tick)
        e->updateInfo();
    EXPECT_EQ (e->shownInfo, "Export: Off: with this Gain the file's highest true peak would pass 0 dBTP. Lower Gain, or click Match Target.");

    juce::PopupMenu::dismissAllActiveMenus();
    ovtest::pumpMessages (100);
    p.gainParam->setValueNotifyingHost (p.gainParam->convertTo0to1 (0.0f));
    EXPECT_EQ (e->whyMenuItemIsOff ("Export"), "");
}

TEST (HelpLine, DwellOfFourTenths)
{
    Proc p;
    const auto e = editorFor (p);   // not on screen: the ticks offer nothing of their own

    e->offerInfo ("Gain help");
    for (int tick = 1; tick <= 12; ++tick)
    {
        e->updateInfo();
        ASSERT_TRUE (e->shownInfo.isEmpty()) << tick;
    }
    e->updateInfo();   // the 13th tick
    EXPECT_EQ (e->shownInfo, "Gain help");

    // The same text again keeps showing; a new one clears at once and waits.
    e->offerInfo ("Gain help");
    EXPECT_EQ (e->shownInfo, "Gain help");
    e->offerInfo ("Target help");
    EXPECT_TRUE (e->shownInfo.isEmpty());
    for (int tick = 0; tick < 13; ++tick)
        e->updateInfo();
    EXPECT_EQ (e->shownInfo, "Target help");

    // Hide Info View stops the step and clears the line.
    e->mainMenuChosen (7);
    EXPECT_TRUE (e->shownInfo.isEmpty());
    e->offerInfo ("More help");
    ovtest::pumpMessages (600);   // the timer runs, but the step does not
    EXPECT_TRUE (e->shownInfo.isEmpty());
    EXPECT_EQ (e->infoDwell, 0.0);
    e->mainMenuChosen (7);
}

TEST (Painting, ReadoutsAndBanner)
{
    const auto inkIn = [] (const juce::Image& image, juce::Rectangle<int> r)
    {
        int ink = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                ink += image.getPixelAt (x, y).getBrightness() < ovLight.background.getBrightness() - 0.3f ? 1 : 0;
        return ink;
    };

    Proc p;
    const auto e = editorFor (p);
    auto image = e->createComponentSnapshot (e->getLocalBounds());
    EXPECT_GT (inkIn (image, e->labelRects[3]), 0);     // labels always
    EXPECT_EQ (inkIn (image, e->valueRects[3]), 0);     // no values without a file
    EXPECT_EQ (inkIn (image, e->valueRects[6]), 0);

    // A silent file: no File Peak Max, no Integrated LUFS, but Gain and target.
    fakeAnalysis (p, -120.0f, -120.0f);
    image = e->createComponentSnapshot (e->getLocalBounds());
    EXPECT_EQ (inkIn (image, e->valueRects[3]), 0);
    EXPECT_EQ (inkIn (image, e->valueRects[7]), 0);
    EXPECT_GT (inkIn (image, e->valueRects[6]), 0);

    fakeAnalysis (p, -6.3f);
    image = e->createComponentSnapshot (e->getLocalBounds());
    EXPECT_GT (inkIn (image, e->valueRects[3]), 0);
    EXPECT_GT (inkIn (image, e->valueRects[7]), 0);

    // While the Gain box's text field is open the Gain value is not painted
    // under it, and what is typed stays readable (dark on the window's own
    // background, not on the framework's default field colour).
    e->gainBox.showEditor();
    ASSERT_TRUE (e->gainBox.isBeingEdited());
    auto* field = e->gainBox.getCurrentTextEditor();
    field->setText ("-3", false);
    image = e->createComponentSnapshot (e->getLocalBounds());
    const auto fieldArea = e->gainBox.getBounds();
    EXPECT_TRUE (image.getPixelAt (fieldArea.getX() + 2, fieldArea.getCentreY()).getBrightness()
                 > ovLight.background.getBrightness() - 0.1f);
    EXPECT_GT (inkIn (image, fieldArea), 0);
    e->gainBox.hideEditor (true);

    // The banner over the middle while a job runs.
    for (const auto job : { loadJob, exportJob })
    {
        p.job = job;
        p.busy = true;
        image = e->createComponentSnapshot (e->getLocalBounds());
        const auto centre = image.getPixelAt (e->getWidth() / 2 - e->T (300), e->getHeight() / 2);
        EXPECT_EQ (centre, ov.accent);
    }
    p.busy = false;
    p.job = noJob;
}

TEST (Editor, DestroyedWithAMenuOpenAndOpenedManyTimes)
{
    // The host may close the window while a menu is open: the menu goes, and
    // nothing runs on the editor afterwards.
    Proc p;
    for (const bool lineMenu : { false, true })
    {
        auto e = editorFor (p);
        e->addToDesktop (0);
        e->setVisible (true);
        const auto children = e->getNumChildComponents();
        if (lineMenu)
            e->showLineMenu (1);
        else
            e->showMenu();
        ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return e->getNumChildComponents() > children; }, 2000));   // the menu window
        e.reset();
        ovtest::pumpMessages (200);
        juce::PopupMenu::dismissAllActiveMenus();
        ovtest::pumpMessages (100);
    }

    // Hosts open and close the window many times, and may show two at once.
    for (int i = 0; i < 200; ++i)
    {
        auto first = editorFor (p);
        auto second = editorFor (p);
        ovtest::pumpMessages (0);
    }
    SUCCEED();
}

TEST (Panels, PreferencesApplyAtOnceAndClose)
{
    Proc p;
    p.uiZoom = 1.1f;   // not one of the four sizes: shows as 100 %
    auto e = editorFor (p);
    e->addToDesktop (0);
    e->setVisible (true);
    Proc::settingsFile().deleteFile();

    e->mainMenuChosen (3);
    auto* prefs = dynamic_cast<PreferencesOverlay*> (e->overlay.get());
    ASSERT_NE (prefs, nullptr);
    EXPECT_TRUE (prefs->isOnDesktop());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), prefs);
    EXPECT_TRUE (prefs->optionButtons[0][1].getToggleState());
    EXPECT_EQ (prefs->getScreenBounds().getCentre(), e->getScreenBounds().getCentre());

    // Help for the row and for an option.
    const auto row0 = prefs->optionButtons[0][2].getBounds();
    EXPECT_EQ (prefs->rowLabelAt ({ prefs->columnTextX[2] + 2, row0.getCentreY() }), "125%");
    EXPECT_EQ (prefs->rowLabelAt ({ prefs->panel.getX() + 5, row0.getCentreY() }), "Window Size");
    EXPECT_EQ (e->infoForMenuText ("125%"), "125%: Window size.");

    // 150 %: the window grows and the panel stays centred and scales with it.
    prefs->optionButtons[0][3].triggerClick();
    ovtest::pumpMessages (50);
    EXPECT_EQ (p.uiZoom, 1.5f);
    EXPECT_EQ (e->getWidth(), 1637);
    EXPECT_FLOAT_EQ (prefs->scale, 1637.0f / 2183.0f);
    EXPECT_EQ (prefs->getScreenBounds().getCentre(), e->getScreenBounds().getCentre());
    EXPECT_TRUE (prefs->optionButtons[0][3].getToggleState());

    // Dark, at once, and saved.
    prefs->optionButtons[1][1].triggerClick();
    ovtest::pumpMessages (50);
    EXPECT_TRUE (p.darkMode);
    EXPECT_EQ (ov.background, ovDark.background);
    EXPECT_EQ (prefs->optionButtons[1][1].onColour, ovDark.accent);
    EXPECT_TRUE (Proc::settingsFile().loadFileAsString().contains ("darkMode=\"1\""));

    // The close mark's grown hit area closes it; a press elsewhere inside does not.
    const auto hit = prefs->closeMarkHitArea();
    const auto inside = prefs->panel.getCentre();
    prefs->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), inside.toFloat(), {}, 0, 0, 0, 0, 0,
                                        prefs, prefs, juce::Time::getCurrentTime(), inside.toFloat(), juce::Time::getCurrentTime(), 1, false));
    EXPECT_NE (e->overlay, nullptr);
    const auto corner = hit.getTopLeft().toFloat();
    const juce::MouseEvent onCorner (juce::Desktop::getInstance().getMainMouseSource(), corner, {}, 0, 0, 0, 0, 0,
                                     prefs, prefs, juce::Time::getCurrentTime(), corner, juce::Time::getCurrentTime(), 1, false);
    prefs->mouseDown (onCorner);
    EXPECT_NE (e->overlay, nullptr);   // (it closes on the release)
    prefs->mouseUp (onCorner);
    EXPECT_EQ (e->overlay, nullptr);

    // Two closes for one press (the global listener and the modal input
    // attempt) close once; a panel deleted in between is never touched.
    e->showPreferences();
    auto* second = dynamic_cast<OvOverlay*> (e->overlay.get());
    ASSERT_NE (second, nullptr);
    second->inputAttemptWhenModal();
    second->inputAttemptWhenModal();
    ovtest::pumpMessages (100);
    EXPECT_EQ (e->overlay, nullptr);

    // The window closed with a panel open.
    e->showPreferences();
    e.reset();
    ovtest::pumpMessages (100);
    p.darkMode = false;
    ov = ovLight;
}

// A panel closed by its close mark leaves the window taking the very next
// key and press. Events arrive as the system delivers them: a press to the
// window under the pointer, its release to the window that took the press
// (lost when that window is gone), a key to the window that has the focus.
TEST (Panels, AfterACloseTheWindowTakesTheNextKeyAndPress)
{
    Proc::settingsFile().deleteFile();
    Proc p;
    fakeAnalysis (p, -6.0f);
    auto e = editorFor (p);
    e->addToDesktop (0);
    e->setVisible (true);

    const auto click = [] (juce::Component& c, juce::Point<int> local)
    {
        auto* peer = c.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto at = peer->globalToLocal (c.localPointToGlobal (local).toFloat());
        const auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, now);
        if (juce::ComponentPeer::isValidPeer (peer))
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, now + 50);
        ovtest::pumpMessages (20);
    };

    for (const auto* panel : { "Preferences", "Update Available" })
    {
        SCOPED_TRACE (panel);
        if (juce::String (panel) == "Preferences")
            e->showPreferences();
        else
            e->showUpdatePanel();
        auto* overlay = dynamic_cast<OvOverlay*> (e->overlay.get());
        ASSERT_NE (overlay, nullptr);
        click (*overlay, overlay->closeMarkHitArea().getCentre());
        ASSERT_EQ (e->overlay, nullptr);

        ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return e->hasKeyboardFocus (true); }, 2000));
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        focused->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey));
        EXPECT_TRUE (p.playing);
        p.stopPlayback();

        const bool shown = p.lineShown[0];
        click (*e, e->lineBoxes[0].getBounds().getCentre());
        EXPECT_NE (p.lineShown[0], shown);
    }
    e.reset();
    Proc::settingsFile().deleteFile();
}

// In Preferences a hovered box shows, and never as a chosen one does, in
// both palettes.
TEST (Panels, AHoveredBoxIsNotAChoice)
{
    Proc p;
    auto e = editorFor (p);
    for (const bool dark : { false, true })
    {
        p.darkMode = dark;
        e->applyTheme();
        e->showPreferences();
        auto* prefs = dynamic_cast<PreferencesOverlay*> (e->overlay.get());
        ASSERT_NE (prefs, nullptr);
        prefs->setBounds (0, 0, 650, 208);   // off the desktop: painted here
        auto& chosen = prefs->optionButtons[0][1];   // 100 %
        auto& other = prefs->optionButtons[0][0];
        ASSERT_TRUE (chosen.getToggleState());
        const auto centre = [&] (SimpleButton& b)
        {
            const auto image = prefs->createComponentSnapshot (b.getBounds());
            return image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
        };
        const auto plain = centre (other);
        other.forceHover = true;
        const auto hovered = centre (other);
        const auto choice = centre (chosen);
        const auto distance = [] (juce::Colour a, juce::Colour b)
        {
            return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
        };
        // (The dark palette's boxes are close to each other by design.)
        const auto apart = distance (choice, plain) / 3;
        EXPECT_GE (distance (hovered, plain), apart) << dark;
        EXPECT_GE (distance (hovered, choice), apart) << dark;
        e->overlay.reset();
    }
    p.darkMode = false;
    e->applyTheme();
}

TEST (Panels, UpdatePanelOncePerEditorAndSeenWhenClosed)
{
    Proc::settingsFile().deleteFile();
    Proc p;
    p.latestVersion = "9.9.9";
    p.updateAvailable = true;
    auto e = editorFor (p);
    e->addToDesktop (0);
    e->setVisible (true);

    ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return dynamic_cast<UpdateOverlay*> (e->overlay.get()) != nullptr; }, 2000));
    auto* update = dynamic_cast<UpdateOverlay*> (e->overlay.get());
    const auto button = update->downloadButton.getBounds();
    EXPECT_EQ (update->rowLabelAt ({ button.getX() - update->R (150), button.getCentreY() }), "Download");
    EXPECT_EQ (update->rowLabelAt (update->closeMarkHitArea().getCentre()), "Close");

    update->onClose();
    EXPECT_EQ (e->overlay, nullptr);
    EXPECT_EQ (p.updateSeen, "9.9.9");
    EXPECT_FALSE (p.updateAvailable);

    // Not again in this editor, nor in the next; the menu still offers it.
    ovtest::pumpMessages (200);
    EXPECT_EQ (e->overlay, nullptr);
    e.reset();
    e = editorFor (p);
    ovtest::pumpMessages (200);
    EXPECT_EQ (e->overlay, nullptr);
    e->mainMenuChosen (4);
    EXPECT_NE (dynamic_cast<UpdateOverlay*> (e->overlay.get()), nullptr);
    e.reset();
    Proc::settingsFile().deleteFile();
}

TEST (Panels, WhatHostsDo)
{
    // Two windows on one processor, opened and closed many times: one update
    // check for the processor, the panel at most once per window.
    ovtest::LocalHttpServer server ("9.9.9");
    Proc::settingsFile().deleteFile();   // no version seen yet
    Proc p;
    p.updateServer = server.baseUrl();
    {
        auto first = editorFor (p);
        auto second = editorFor (p);
        first->addToDesktop (0);
        second->addToDesktop (0);
        ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return first->updatePanelShown && second->updatePanelShown; }, 10000));
        EXPECT_EQ (server.requestsServed(), 1);

        // Each closes its own; neither opens it again.
        for (auto* e : { first.get(), second.get() })
            if (auto* panel = dynamic_cast<OvOverlay*> (e->overlay.get()))
                panel->onClose();
        ovtest::pumpMessages (200);
        EXPECT_EQ (first->overlay, nullptr);
        EXPECT_EQ (second->overlay, nullptr);
    }
    for (int i = 0; i < 50; ++i)
    {
        auto e = editorFor (p);
        ovtest::pumpMessages (0);
    }
    EXPECT_EQ (server.requestsServed(), 1);
    EXPECT_EQ (p.updateSeen, "9.9.9");

    // What the Preferences panel wrote, the next instance reads.
    {
        auto e = editorFor (p);
        e->showPreferences();
        auto* prefs = dynamic_cast<PreferencesOverlay*> (e->overlay.get());
        ASSERT_NE (prefs, nullptr);
        prefs->onChoose (0, 2);   // 125 %
        prefs->onChoose (2, 1);   // Info View off
        prefs->onChoose (3, 1);   // Hover Values off

        // The window closed with a chooser open: its answer finds no window.
        e->chooseFile();
    }
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    ovtest::pumpMessages (200);

    Proc next;
    EXPECT_EQ (next.uiZoom, 1.25f);
    EXPECT_TRUE (next.hideInfo);
    EXPECT_FALSE (next.hoverValues);
    EXPECT_EQ (next.updateSeen, "9.9.9");
    Proc::settingsFile().deleteFile();
}
