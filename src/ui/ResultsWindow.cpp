/*
 * Wraps a ResultsComponent in a desktop window that is hidden rather than destroyed when closed,
 * and remembers its bounds. The constructor applies the stored bounds before it sets restored;
 * from then on moves and resizes write them back.
 */
#include "ui/ResultsWindow.h"

#include "settings/ResultsKeys.h"

namespace
{
    constexpr int minimumWidth = 760, minimumHeight = 480;
}

ResultsWindow::ResultsWindow (juce::PropertiesFile* settingsFile, UserDialogs& dialogs)
    : DocumentWindow ("Quorvel Results", juce::Colour (0xff333e44), DocumentWindow::allButtons, true),
      properties (settingsFile)
{
    jassert (properties != nullptr);
    setUsingNativeTitleBar (true);
    results = new ResultsComponent (settingsFile, dialogs);
    setContentOwned (results, true);
    setResizable (true, false);
    setResizeLimits (minimumWidth, minimumHeight, 16384, 16384);

    const auto stored = juce::Rectangle<int>::fromString (properties->getValue (ResultsKeys::windowBounds));
    // A missing entry gives an empty rectangle, which fails this test, so the window is centred at
    // the size it already has.
    if (stored.getWidth() >= minimumWidth && stored.getHeight() >= minimumHeight)
        setBounds (stored);
    else
        centreWithSize (getWidth(), getHeight());
    restored = true;
}

ResultsWindow::~ResultsWindow()
{
    clearContentComponent();
}

void ResultsWindow::showResponses (std::shared_ptr<const MeasuredResponseSet> set)
{
    results->showResponses (std::move (set));
    setVisible (true);
    toFront (true);
}

bool ResultsWindow::openFile (const juce::File& wav)
{
    if (! results->openFile (wav))
        return false;
    setVisible (true);
    toFront (true);
    return true;
}

void ResultsWindow::closeButtonPressed()
{
    // Hidden, not destroyed: the next measurement shows it again.
    setVisible (false);
}

void ResultsWindow::moved()
{
    DocumentWindow::moved();
    storeBounds();
}

void ResultsWindow::resized()
{
    DocumentWindow::resized();
    storeBounds();
}

void ResultsWindow::storeBounds()
{
    // JUCE can call moved() and resized() during construction too; without restored, the first
    // size would overwrite the stored one. Minimised and full-screen bounds are left out.
    if (restored && ! isMinimised() && ! isFullScreen())
        properties->setValue (ResultsKeys::windowBounds, getBounds().toString());
}
