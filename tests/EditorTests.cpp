// The real editor on a real processor, on a virtual display: window sizes,
// layout, the value boxes, keys and drops, repaints, and what it draws.

#include "editor/PluginEditor.h"
#include "visualizer/Overlay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using Proc = OrvaneAudioProcessor;
    using Editor = OrvaneAudioProcessorEditor;

    std::unique_ptr<Editor> editorFor (Proc& p)
    {
        return std::unique_ptr<Editor> (static_cast<Editor*> (p.createEditor()));
    }

    // An analysis whose True Peak series is the given one.
    void fakeAnalysis (Proc& p, float peak, std::vector<float> truePeakSeries = {})
    {
        ovtest::fakeAnalysis (p, peak, -20.0f, std::move (truePeakSeries));
    }

    juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                                 juce::ModifierKeys mods = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &c, &c, now, downPos, now, clicks, pos != downPos };
    }

    // Presses a value box, drags it by dy pixels (upward is negative) in
    // single-pixel moves, and lets go.
    void drag (ValueLabel& box, int dy, juce::ModifierKeys mods = {})
    {
        const juce::Point<float> start (10.0f, 10.0f);
        box.mouseDown (mouseEvent (box, start, start, mods));
        for (int i = 1; i <= std::abs (dy); ++i)
            box.mouseDrag (mouseEvent (box, start.translated (0.0f, (float) (dy < 0 ? -i : i)), start, mods));
        box.mouseUp (mouseEvent (box, start.translated (0.0f, (float) dy), start, mods));
    }

    // Counts how often the area under it is painted: a see-through child
    // laid over the whole editor.
    struct PaintCounter : juce::Component
    {
        PaintCounter() { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics&) override { ++paints; }
        int paints = 0;
    };

    juce::Colour pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

    bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }
}

TEST (Editor, WindowSizesAndLimits)
{
    struct Case { float zoom; int width, height; };
    const Case cases[] { { 0.75f, 819, 262 }, { 1.0f, 1092, 350 }, { 1.25f, 1364, 438 }, { 1.5f, 1637, 525 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zoom);
        Proc p;
        p.uiZoom = c.zoom;
        const auto e = editorFor (p);
        EXPECT_EQ (e->getWidth(), c.width);
        EXPECT_EQ (e->getHeight(), c.height);

        auto* limits = e->getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (limits->getMinimumWidth(), 819);
        EXPECT_EQ (limits->getMinimumHeight(), 262);
        EXPECT_EQ (limits->getMaximumWidth(), 1637);
        EXPECT_EQ (limits->getMaximumHeight(), 525);
    }

    // A screen whose usable height is 500 opens a saved 150 % at 125 %; the
    // saved preference stays.
    EXPECT_EQ (Editor::zoomForScreen (1.5f, 500), 1.25f);
    EXPECT_EQ (Editor::zoomForScreen (1.5f, 1000), 1.5f);
    EXPECT_EQ (Editor::zoomForScreen (1.0f, 400), 0.75f);
    EXPECT_EQ (Editor::zoomForScreen (1.0f, 300), 1.0f);
}

// The window keeps its shape in a host that lets it constrain its size: the
// height follows the width, within the smallest and the largest size; and a
// host that forces another shape still gets every row inside the window.
TEST (Editor, WindowShape)
{
    Proc p;
    const auto e = editorFor (p);
    auto* shape = e->getConstrainer();
    ASSERT_NE (shape, nullptr);

    struct Case { int w, h; bool top, left, bottom, right; int wantW, wantH; };
    const Case cases[] {
        { 1637, 262, false, false, true, true, 1637, 525 },    // too low for its width
        { 2000, 700, false, false, true, true, 1637, 525 },    // beyond the largest size
        { 500, 100, false, false, true, true, 819, 262 },      // below the smallest
        { 819, 262, false, false, false, false, 819, 262 },    // the four sizes, exactly
        { 1092, 350, false, false, false, false, 1092, 350 },
        { 1364, 440, false, false, true, true, 1364, 438 },
        { 1637, 525, false, false, false, false, 1637, 525 },
        { 1000, 200, false, false, true, true, 1000, 321 },    // between them, in proportion
        { 1092, 438, false, false, true, false, 1364, 438 },   // the bottom edge dragged: the width follows
        { 1092, 400, false, false, true, false, 1247, 400 },
    };
    for (const auto& c : cases)
    {
        juce::Rectangle<int> bounds (100, 100, c.w, c.h);
        shape->checkBounds (bounds, { 100, 100, 1092, 350 }, {}, c.top, c.left, c.bottom, c.right);
        EXPECT_EQ (bounds, juce::Rectangle<int> (100, 100, c.wantW, c.wantH)) << c.w << " x " << c.h;
    }

    // Dragging the top-left corner keeps the bottom-right corner.
    juce::Rectangle<int> bounds (0, 0, 1637, 262);
    shape->checkBounds (bounds, {}, {}, true, true, false, false);
    EXPECT_EQ (bounds.getBottomRight(), juce::Point<int> (1637, 262));
    EXPECT_EQ (bounds.getHeight(), 525);

    // A host that sizes its window itself and hands the editor the whole of
    // it (an LV2 host) keeps its size, however the framework passes it on.
    auto& own = dynamic_cast<OvWindowShape&> (*shape);
    own.keepsHostSizes = true;
    for (const auto right : { false, true })
    {
        juce::Rectangle<int> hosts (0, 0, 1300, 350);
        shape->checkBounds (hosts, { 0, 0, 1092, 350 }, {}, false, false, false, right);
        EXPECT_EQ (hosts, juce::Rectangle<int> (0, 0, 1300, 350));
    }
    own.keepsHostSizes = false;

    // Whatever size a host forces, the largest layout that fits both ways:
    // the rows, the value boxes, the wordmark and the help line all inside
    // the window, the design's frame centred across the width.
    for (const auto [w, h] : { std::pair (1637, 262), std::pair (1300, 350), std::pair (1637, 500), std::pair (700, 600) })
    {
        SCOPED_TRACE (testing::Message() << w << " x " << h);
        e->setSize (w, h);
        for (int k = 0; k < Editor::numItems; ++k)
        {
            EXPECT_LE (e->valueRects[(size_t) k].getBottom(), h) << k;
            EXPECT_LE (e->itemRects[(size_t) k].getRight(), w) << k;
        }
        EXPECT_LE (e->gainBox.getBottom(), h);
        EXPECT_LE (e->T (652) + e->T (50) / 2, h);
        EXPECT_LE (e->plot.getRight(), w);
        EXPECT_LE (e->wordmarkRect().getRight(), w);
        EXPECT_NEAR (e->plot.getX(), w - e->plot.getRight(), 2);
    }
}

TEST (Editor, LayoutOnTheDesignGrid)
{
    Proc p;
    const auto e = editorFor (p);
    ASSERT_EQ (e->getWidth(), 1092);

    EXPECT_EQ (e->plot.getBounds(), juce::Rectangle<int> (50, 50, 991, 220));
    for (const auto& box : e->lineBoxes)
        EXPECT_EQ (box.getBounds().getWidth(), 29);
    EXPECT_EQ (e->lineBoxes[0].getHeight(), 14);
    EXPECT_EQ (e->matchButton.getBounds(), e->boxRects[5]);
    EXPECT_EQ (e->gainBox.getWidth(), 80);
    EXPECT_EQ (e->gainBox.getHeight(), 20);
    EXPECT_EQ (e->targetBox.getBounds().getCentre().getX(), e->valueRects[4].getCentre().getX());
    EXPECT_NEAR (e->rowFont().getHeight(), 18.0f, 0.05f);
    EXPECT_NEAR (e->scaledFont (36.0f).getHeight(), 18.9f, 0.05f);
    EXPECT_EQ (e->gainBox.getFont(), e->rowFont());

    // Items run left to right from the visualizer's left edge, a spacing apart.
    EXPECT_EQ (e->itemRects[0].getX(), 50);
    for (int k = 1; k < Editor::numItems; ++k)
        EXPECT_GT (e->itemRects[(size_t) k].getX(), e->itemRects[(size_t) k - 1].getRight());

    // A host may make it as wide as it likes within the limits: everything
    // follows the width, however much higher the window is. (Lower than its
    // shape, the height limits it: Editor.WindowShape.)
    e->setSize (1637, 600);
    const auto s = 1637.0f / 2183.0f;
    const auto T = [s] (float n) { return (int) (n * s); };
    EXPECT_EQ (e->plot.getBounds(), juce::Rectangle<int> (T (100), T (100), T (2083) - T (100), T (440)));
    EXPECT_EQ (e->lineBoxes[1].getWidth(), T (58));
    EXPECT_EQ (e->gainBox.getWidth(), T (160));
    EXPECT_FLOAT_EQ (e->plot.scale, s);
}

TEST (Editor, ValueBoxesDragResetAndTyping)
{
    Proc p;
    fakeAnalysis (p, -20.0f);   // a cap of 19.9 dB leaves room
    const auto e = editorFor (p);
    e->syncBoxes();
    ASSERT_TRUE (e->gainBox.isVisible());

    // 40 pixels up: ten steps of 0.1 dB; with Shift, of 0.01 dB.
    drag (e->gainBox, -40);
    EXPECT_NEAR (p.getGainDb(), 1.0f, 1e-4f);
    drag (e->gainBox, -40, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR (p.getGainDb(), 1.1f, 1e-4f);
    drag (e->gainBox, 40);
    EXPECT_NEAR (p.getGainDb(), 0.1f, 1e-4f);

    // A 3-pixel wobble is a click: the text field opens 250 ms later.
    drag (e->targetBox, -3);
    EXPECT_NEAR (p.peakTarget.load(), -0.1f, 1e-6f);
    EXPECT_TRUE (ovtest::pumpMessagesUntil ([&] { return e->targetBox.isBeingEdited(); }, 2000));
    e->targetBox.hideEditor (true);

    // A double-click resets, and no text field opens.
    const juce::Point<float> at (5.0f, 5.0f);
    e->gainBox.mouseDown (mouseEvent (e->gainBox, at, at));
    e->gainBox.mouseUp (mouseEvent (e->gainBox, at, at));
    e->gainBox.mouseDoubleClick (mouseEvent (e->gainBox, at, at, {}, 2));
    EXPECT_EQ (p.getGainDb(), 0.0f);
    ovtest::pumpMessages (400);
    EXPECT_FALSE (e->gainBox.isBeingEdited());

    // Typed text: the number at its start, through the same setters.
    p.setPeakTarget (-1.0f);   // cap 19.0
    struct Typed { ValueLabel* box; const char* text; float expected; };
    const auto gain = [&] { return p.getGainDb(); };
    const auto target = [&] { return p.peakTarget.load(); };
    const Typed cases[] {
        { &e->gainBox, "+2.5", 2.5f },
        { &e->gainBox, "-3.5 dB", -3.5f },
        { &e->gainBox, "abc", -3.5f },          // no digit: nothing happens
        { &e->gainBox, "NaN 1", -3.5f },        // not a number: rejected
        { &e->gainBox, "x5", 0.0f },            // a digit but no leading number reads as 0
        { &e->gainBox, "-30", -24.0f },
        { &e->gainBox, "40", 19.0f },           // up to the cap
        { &e->targetBox, "-0.05", -0.1f },
        { &e->targetBox, "-45", -30.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        c.box->setText (c.text, juce::sendNotificationSync);
        EXPECT_NEAR (c.box == &e->gainBox ? gain() : target(), c.expected, 1e-4f);
        EXPECT_TRUE (c.box->getText().isEmpty());
    }
}

TEST (Editor, KeysDropsAndChoosers)
{
    ovtest::TempFolder dir;
    Proc p;
    const auto e = editorFor (p);
    const juce::KeyPress space (juce::KeyPress::spaceKey);

    // The space bar is the host's until a file is loaded.
    EXPECT_FALSE (e->keyPressed (space));
    fakeAnalysis (p, -6.0f, std::vector<float> (100, -6.0f));
    {
        juce::AudioBuffer<float> silence (1, 48000);
        silence.clear();
        OvProcessorAccess::setPlayback (p, std::move (silence));
    }
    EXPECT_TRUE (e->keyPressed (space));
    EXPECT_TRUE (p.playing);
    EXPECT_TRUE (e->keyPressed (space));
    EXPECT_FALSE (p.playing);
    EXPECT_FALSE (e->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));

    // A folder, or a list whose first name is a folder, loads nothing.
    const auto folder = dir / "folder.wav";
    folder.createDirectory();
    const auto song = dir / "song.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (song, ovtest::sine (2, 4800, 48000.0, 1000.0, -6.0f), 48000.0));
    EXPECT_TRUE (e->isInterestedInFileDrag ({ folder.getFullPathName() }));
    e->filesDropped ({ folder.getFullPathName(), song.getFullPathName() }, 10, 10);
    EXPECT_FALSE (p.busy);
    e->plot.filesDropped ({ folder.getFullPathName() }, 10, 10);
    EXPECT_FALSE (p.busy);

    // A real file dropped on the visualizer loads.
    e->plot.filesDropped ({ song.getFullPathName() }, 10, 10);
    ovtest::finishJob (p);
    EXPECT_EQ (ovtest::currentFileOf (p), song);

    // The export proposal, and the chosen name made a WAV.
    EXPECT_EQ (p.defaultExportFile(), dir / "song_OV.wav");
    EXPECT_EQ (OrvaneAudioProcessor::asWavFile (dir / "mix.aiff"), dir / "mix.wav");
    EXPECT_EQ (OrvaneAudioProcessor::asWavFile (dir / "mix"), dir / "mix.wav");
}

TEST (Editor, ATickThatChangesNothingPaintsNothing)
{
    Proc p;
    fakeAnalysis (p, -6.0f, std::vector<float> (100, -6.0f));
    const auto e = editorFor (p);
    PaintCounter counter;
    e->addAndMakeVisible (counter);
    counter.setBounds (e->getLocalBounds());
    e->addToDesktop (0);
    e->setVisible (true);
    ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return counter.paints > 0; }, 5000));

    // Let the first ticks take over the state, then watch.
    ovtest::pumpMessages (300);
    const auto before = counter.paints;
    const auto fingerprint = e->stateFingerprint;
    ovtest::pumpMessages (500);   // about 15 ticks
    EXPECT_EQ (counter.paints, before);
    EXPECT_EQ (e->stateFingerprint, fingerprint);

    // One change, one repaint.
    p.setGainDb (-2.0f);
    EXPECT_TRUE (ovtest::pumpMessagesUntil ([&] { return counter.paints > before; }, 2000));
    EXPECT_NE (e->stateFingerprint, fingerprint);
    e->removeFromDesktop();
}

TEST (Editor, PaintsInBothPalettes)
{
    // A series at -30 dB over the whole file: its line lies halfway down.
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        Proc p;
        p.darkMode = dark;
        fakeAnalysis (p, -30.0f, std::vector<float> (2000, -30.0f));
        const auto e = editorFor (p);
        const auto& palette = dark ? ovDark : ovLight;
        EXPECT_EQ (ov.background, palette.background);

        const auto image = e->createComponentSnapshot (e->getLocalBounds(), true, 1.0f);
        if (const auto dir = juce::SystemStats::getEnvironmentVariable ("ORVANE_SNAPSHOT_DIR", {}); dir.isNotEmpty())
        {
            juce::FileOutputStream out (juce::File (dir).getChildFile (dark ? "editor-dark.png" : "editor-light.png"));
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        EXPECT_TRUE (near (pixel (image, 5, 5), palette.background));

        // The frame: the frame colour at half alpha over the background.
        const auto frame = palette.background.interpolatedWith (palette.frame, 128.0f / 255.0f);
        const auto plot = e->plot.getBounds();
        EXPECT_TRUE (near (pixel (image, plot.getRight() - 1, plot.getCentreY() + 20), frame, 40));

        // The cursor at the start, in the accent colour.
        EXPECT_TRUE (near (pixel (image, plot.getX() + 1, plot.getCentreY() + 20), palette.accent, 40));

        // The True Peak line at level -30 of 0 .. -60: halfway down, its
        // 1-pixel stroke shared by the two rows around y = 109.5 + 0.5.
        const auto lineY = plot.getY() + (plot.getHeight() - 1) / 2;
        const auto lineX = plot.getX() + plot.getWidth() / 3;
        const auto halfLine = palette.background.interpolatedWith (palette.peakLine, 0.5f);
        EXPECT_TRUE (near (pixel (image, lineX, lineY), halfLine, 8));
        EXPECT_TRUE (near (pixel (image, lineX, lineY + 1), halfLine, 8));
        EXPECT_TRUE (near (pixel (image, lineX, lineY - 2), palette.background));
        EXPECT_TRUE (near (pixel (image, lineX, lineY + 3), palette.background));

        // A hidden line's box: outlined in the light palette, filled dark in
        // the dark palette.
        p.lineShown[1] = false;
        e->syncBoxes();
        const auto boxImage = e->createComponentSnapshot (e->lineBoxes[1].getBounds(), true, 1.0f);
        const auto centre = pixel (boxImage, boxImage.getWidth() / 2, boxImage.getHeight() / 2);
        EXPECT_TRUE (near (centre, dark ? palette.boxFill : palette.background)) << centre.toDisplayString (true).toStdString();
    }
    ov = ovLight;
}

// The close marks, the visualizer's and the panels', read as the same cross
// at every size: two strokes corner to corner, never a smudge; the
// visualizer's in its press area in the top-right corner.
TEST (Visualizer, CloseMarksAtEverySize)
{
    // The ink of an area: the box of the pixels of the text colour, or close
    // to it, and whether it is a cross: inked at its centre, clear at the
    // middle of its left and top edges (a smudge is inked all over).
    struct Ink { juce::Rectangle<int> box; bool cross = false; };
    const auto inkOf = [] (const juce::Image& image, int top)
    {
        Ink ink;
        for (int y = top; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth() - 3; ++x)
                if (near (image.getPixelAt (x, y), ov.text, 70))
                    ink.box = ink.box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.box.getUnion ({ x, y, 1, 1 });
        const auto inked = [&] (int x, int y) { return near (image.getPixelAt (x, y), ov.text, 70); };
        const auto b = ink.box;
        ink.cross = inked (b.getCentreX(), b.getCentreY()) || inked (b.getCentreX() - 1, b.getCentreY() - 1);
        ink.cross = ink.cross && ! inked (b.getX(), b.getCentreY()) && ! inked (b.getCentreX(), b.getY());
        return ink;
    };

    for (const auto zoom : OvWindowShape::zooms)
    {
        SCOPED_TRACE (zoom);
        Proc p;
        p.uiZoom = zoom;
        fakeAnalysis (p, -30.0f);
        const auto e = editorFor (p);
        const auto s = e->scale();
        const auto area = juce::Rectangle<int> (e->plot.getWidth() - (int) std::round (70 * s), 0,
                                                (int) std::round (70 * s), (int) std::round (50 * s));
        const auto plotMark = inkOf (e->createComponentSnapshot (area + e->plot.getPosition(), true, 1.0f), 3);
        EXPECT_GE (plotMark.box.getWidth(), 6);
        EXPECT_GE (plotMark.box.getHeight(), 6);
        EXPECT_TRUE (plotMark.cross);
        EXPECT_TRUE (plotMark.box.getCentre().getY() > area.getHeight() / 4 && plotMark.box.getCentre().getY() < area.getHeight() * 3 / 4);
        EXPECT_NEAR (area.getX() + plotMark.box.getRight(), e->plot.getWidth() - std::round (28 * s), 2);

        e->showPreferences();
        auto* panel = dynamic_cast<OvOverlay*> (e->overlay.get());
        ASSERT_NE (panel, nullptr);
        const auto square = panel->closeMarkSquare();
        const auto panelMark = inkOf (panel->createComponentSnapshot (square, true, 1.0f), 0);
        EXPECT_TRUE (panelMark.cross);
        EXPECT_NEAR (panelMark.box.getWidth(), plotMark.box.getWidth(), 1);
        EXPECT_NEAR (panelMark.box.getHeight(), plotMark.box.getHeight(), 1);
        e->closeOverlay();
    }
}

TEST (Visualizer, ColumnsAndLevels)
{
    // Fewer points than columns repeat points (steps); more keep each
    // column's peak, and every point belongs to exactly one column.
    struct Bucket { int x, width, n, start, end; };
    const Bucket buckets[] {
        { 0, 10, 4, 0, 1 }, { 2, 10, 4, 0, 1 }, { 3, 10, 4, 1, 2 }, { 9, 10, 4, 3, 4 },
        { 0, 4, 10, 0, 2 }, { 1, 4, 10, 2, 5 }, { 3, 4, 10, 7, 10 },
    };
    for (const auto& b : buckets)
        EXPECT_EQ (PlotView::bucket (b.x, b.width, b.n), std::make_pair (b.start, b.end)) << b.x << "/" << b.width << "/" << b.n;

    const std::vector<float> values { -10.0f, -3.0f, -120.0f, -120.0f, -7.0f };
    EXPECT_EQ (PlotView::columnValue (values.data(), 5, 0, 2), -3.0f);      // the peak of points 0..1
    EXPECT_EQ (PlotView::columnValue (values.data(), 5, 1, 5), -3.0f);
    EXPECT_EQ (PlotView::columnValue (values.data(), 5, 2, 5), -120.0f);    // a gap: no value
    EXPECT_EQ (PlotView::columnValue (values.data(), 5, 4, 5), -7.0f);

    // 0 dB at the top, -60 at the bottom; beyond either, on the edge.
    struct Level { float level; float y; };
    const Level levels[] { { 0.0f, 0.0f }, { -30.0f, 109.5f }, { -60.0f, 219.0f }, { 3.0f, 0.0f }, { -75.0f, 219.0f } };
    for (const auto& l : levels)
        EXPECT_FLOAT_EQ (PlotView::levelToY (l.level, 220), l.y) << l.level;
}

TEST (Visualizer, HoverReadOutAndClicks)
{
    Proc p;
    fakeAnalysis (p, -3.0f, std::vector<float> (100, -3.0f));
    const auto e = editorFor (p);
    auto analysis = p.getAnalysis();

    // Gain lifts the read-out (and the line, onto the top edge).
    p.setGainDb (6.0f);
    const auto lines = e->plot.hoverLines (*analysis, 10, p.getGainDb());
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (lines[0], "True Peak: +3.00");

    // A popup click (Ctrl, or the right button) on a line box opens its
    // menu and does not toggle it.
    const auto shown = p.lineShown[0].load();
    const juce::Point<float> at (3.0f, 3.0f);
    for (const auto mods : { juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::rightButtonModifier })
    {
        e->lineBoxes[2].mouseDown (mouseEvent (e->lineBoxes[2], at, at, mods));
        EXPECT_EQ (e->lineMenuGroup, 2);
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return e->lineMenuGroup == -1; }, 2000));
    }
    EXPECT_EQ (p.lineShown[0].load(), shown);
}

TEST (MenuLook, SizesAtFullWidth)
{
    MenuStyle style;
    style.scale = 1092.0f / 2183.0f;
    int w = 0, h = 0;
    style.getIdealPopupMenuItemSize ("Reset", false, 20, w, h);
    EXPECT_EQ (h, 25);
    EXPECT_EQ (w, 210);
    style.getIdealPopupMenuItemSize ({}, true, 20, w, h);
    EXPECT_EQ (w, 0);
    EXPECT_EQ (h, 0);

    // Long texts make the item wider than the minimum.
    style.getIdealPopupMenuItemSize (juce::String::repeatedString ("Wide ", 20), false, 20, w, h);
    EXPECT_GT (w, 210);
}

TEST (Editor, StatusTextsShowForTwoSeconds)
{
    Proc p;
    const auto e = editorFor (p);

    p.setStatus ("Couldn't read file");
    ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return e->statusText == "Couldn't read file"; }, 2000));

    // A new text replaces the one on screen and stays a further 2 seconds.
    ovtest::pumpMessages (1000);
    p.setStatus ("Exported");
    ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return e->statusText == "Exported"; }, 2000));
    const auto shownAt = juce::Time::getMillisecondCounterHiRes();
    EXPECT_NEAR (e->statusUntil - shownAt, 2000.0, 100.0);
    ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return e->statusText.isEmpty(); }, 4000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - shownAt, 1900.0);

    // No export chooser while nothing may be exported.
    e->exportFile();
    EXPECT_EQ (e->chooser, nullptr);
}
