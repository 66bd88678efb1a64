// The process's one listening and one connecting session behind the exports;
// the audio engine's Ogg header sender reaches them here.
#pragma once

#include "transport/connecting_session.h"
#include "transport/listening_session.h"

namespace transport {

ListeningSession& process_listening_session();
ConnectingSession& process_connecting_session();

} // namespace transport
