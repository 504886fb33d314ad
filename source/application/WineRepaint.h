// Keeps windows repainting when the updater runs under Wine.
//
// JUCE's Windows peers flush their pending repaints on the display's vertical blank, which they
// wait for with IDXGIOutput::WaitForVBlank. Wine 8 has that call only as a stub, so after the
// first paint nothing on screen changes. Under Wine a timer asks
// every peer to paint what is pending instead. Windows itself, and other systems, need nothing.
#pragma once

namespace WineRepaint
{
    // True when this process runs under Wine (its ntdll exports wine_get_version).
    bool runningUnderWine();

    // Starts the repaint timer if runningUnderWine(); call on the message thread.
    void start();

    // Stops it again (before the windows go).
    void stop();
}
