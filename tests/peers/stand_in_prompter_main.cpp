// The keyring prompter stand-in as a program for whole-app tests, on the session bus of its
// environment. Usage: bml_stand_in_prompter <password>. Prints "ready" once it holds the
// prompter's names, then "prompt <n>" as each prompt comes up; a prompt stays up until a line
// "dismiss" or "password" on standard input answers it. Ends when standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "peers/stand_in_prompter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <password>\n", argv[0]);
    return 2;
  }
  bml::testing::StandInPrompter prompter(argv[1]);
  prompter.script({}, true);
  prompter.on_prompt([](int n) {
    std::printf("prompt %d\n", n);
    std::fflush(stdout);
  });
  if (std::string failed = prompter.start(); !failed.empty()) {
    std::fprintf(stderr, "stand-in prompter: %s\n", failed.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "dismiss") prompter.answer(bml::testing::StandInPrompter::Answer::Dismiss);
    if (line == "password") prompter.answer(bml::testing::StandInPrompter::Answer::Password);
  }
  return 0;
}
