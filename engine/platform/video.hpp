// Video output: the window and the layered draw queue.
#pragma once

namespace tarnix {

// Draws the frame's queued rects and lines and swaps the buffers; does
// nothing while no window is open.
void video_present();

}  // namespace tarnix
