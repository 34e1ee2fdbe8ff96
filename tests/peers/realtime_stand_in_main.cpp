// The real-time stand-in as a program, for whole-app tests: listens on 127.0.0.1 and is
// scripted through standard input, one command a line, until standard input ends.
//
//   bml_realtime_stand_in [--refuse-401 | --stall] [--tls CERT KEY]
//
// Prints {"port": N} on the first line of standard output, then {"request": {...}} for each
// upgrade request and {"message": TEXT} for each text message received. Commands:
//   send TEXT        sends TEXT as a text message on the newest connection
//   close            closes the newest connection
//   reading off|on   stops or resumes reading
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "base/json.h"
#include "peers/realtime_stand_in.h"

int main(int argc, char** argv) {
  using bml::Json;
  using bml::testing::RealtimeStandIn;
  RealtimeStandIn::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--refuse-401") == 0) {
      options.mode = RealtimeStandIn::Mode::Refuse401;
    } else if (std::strcmp(argv[i], "--stall") == 0) {
      options.mode = RealtimeStandIn::Mode::StallHandshake;
    } else if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc) {
      options.tls = true;
      options.cert_file = argv[++i];
      options.key_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--refuse-401 | --stall] [--tls CERT KEY]\n", argv[0]);
      return 2;
    }
  }
  RealtimeStandIn server(options);
  std::cout << Json{{"port", server.port()}}.dump() << std::endl;

  std::atomic<bool> done{false};
  std::thread commands([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind("send ", 0) == 0) {
        server.send_text(line.substr(5));
      } else if (line == "close") {
        server.close_newest();
      } else if (line == "reading off" || line == "reading on") {
        server.set_reading(line == "reading on");
      }
    }
    done = true;
  });
  std::size_t requests = 0, messages = 0;
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto reqs = server.requests();
    for (; requests < reqs.size(); ++requests) {
      Json headers = Json::array();
      for (const auto& [k, v] : reqs[requests].headers) headers.push_back({k, v});
      Json r = {{"method", reqs[requests].method},
                {"target", reqs[requests].target},
                {"headers", headers}};
      std::cout << Json{{"request", r}}.dump() << std::endl;
    }
    const auto msgs = server.messages();
    for (; messages < msgs.size(); ++messages) {
      std::cout << Json{{"message", msgs[messages].text}}.dump() << std::endl;
    }
  }
  commands.join();
  return 0;
}
