// Names the calling thread in the system's task list (/proc/<pid>/task/<tid>/comm), so a run's
// thread can be told from the toolkit's and a whole-app test can see that a stop ended it.
// Linux keeps at most 15 bytes of a name; longer names are cut.
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace bml {

inline void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace bml
