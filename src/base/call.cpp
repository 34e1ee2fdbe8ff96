/*
 * Shortens names for refusals and holds calls to exactly one answer: settle() aborts on a second,
 * the destructor on none.
 */
#include "base/call.h"

#include <cstdio>
#include <cstdlib>

namespace bml {

std::string echoed_name(std::string_view name) {
  if (name.size() <= kEchoedNameBytes) return std::string(name);
  // name[cut] is the first byte left out: if a three-byte character fills bytes 63 to 65, cut
  // moves from 64 to 63.
  std::size_t cut = kEchoedNameBytes;
  // Back off continuation bytes (10xxxxxx) so the cut never splits a character.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "\xE2\x80\xA6";
}

Reply unknown_command_refusal(std::string_view name) {
  return Reply::refused("command " + echoed_name(name) + " not found");
}

Resolver::~Resolver() {
  if (!settled_) {
    std::fputs("command call dropped without an answer\n", stderr);
    std::abort();
  }
}

void Resolver::settle(Reply reply) {
  if (settled_) {
    std::fputs("command call answered twice\n", stderr);
    std::abort();
  }
  // Set before the callback runs, so a settle() from inside it aborts too.
  settled_ = true;
  fn_(std::move(reply));
}

}  // namespace bml
