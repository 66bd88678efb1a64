// The process's one display session, behind the exported VideoDsp_*
// functions and the local display feed.
#pragma once

#include "video/display/display_session.h"

namespace video {

DisplaySession& process_display();

} // namespace video
