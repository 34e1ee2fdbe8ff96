// The real-time stand-in's address as the endpoint sessions connect to (plain WebSocket).
#pragma once

#include <string>

#include "audio/realtime_session.h"
#include "peers/realtime_stand_in.h"

namespace bml::audio {

inline RealtimeEndpoint plain_endpoint(const testing::RealtimeStandIn& server) {
  RealtimeEndpoint ep;
  ep.host = "127.0.0.1";
  ep.port = std::to_string(server.port());
  ep.tls = false;
  return ep;
}

}  // namespace bml::audio
