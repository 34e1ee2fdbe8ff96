#include "base/call.h"

#include <cstdio>
#include <cstdlib>

namespace bml {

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
  settled_ = true;
  fn_(std::move(reply));
}

}  // namespace bml
