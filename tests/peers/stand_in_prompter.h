// A stand-in for the desktop's keyring prompter on the session bus: gnome-keyring asks the
// system prompter (org.gnome.keyring.SystemPrompter, interface
// org.gnome.keyring.internal.Prompter) for the password that unlocks a collection. This one
// answers each prompt from a script, dismissing it or giving the password through the
// prompter's secret exchange, as the user would in the real dialog.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace bml::testing {

class StandInPrompter {
 public:
  enum class Answer { Dismiss, Password };

  // `password` is what a Password answer types.
  explicit StandInPrompter(std::string password);
  ~StandInPrompter();
  StandInPrompter(const StandInPrompter&) = delete;
  StandInPrompter& operator=(const StandInPrompter&) = delete;

  // Connects to the session bus and takes the prompter's names: empty, or what failed.
  std::string start();

  // The answers to the next prompts, in order; a prompt beyond them is dismissed, or with
  // `hold` stays up until answer() is called, as a user who has not decided yet.
  void script(std::deque<Answer> answers, bool hold = false);
  // Adds an answer; a prompt that is being held takes it at once.
  void answer(Answer a);
  // Prompts shown so far.
  int prompts() const;
  // Called (on the prompter's thread) with the count as each prompt comes up. Set before start.
  void on_prompt(std::function<void(int)> listener);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bml::testing
