// Video output. Until a window is opened there is nothing to present.
#include "platform/video.hpp"

namespace tarnix {

void video_present() {}

}  // namespace tarnix
