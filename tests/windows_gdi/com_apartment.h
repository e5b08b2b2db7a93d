// Runs code on a fresh thread that has entered a COM apartment (or none),
// and tells what the thread's COM state is afterwards.
#pragma once

#include <functional>

namespace fu::test {

enum class Apartment { kNone, kSingleThreaded, kMultiThreaded };

struct ApartmentOutcome {
  bool entered = false;  // the thread got into the apartment it asked for
  // Afterwards the thread is still in the apartment it entered (kNone: it is
  // in none, so nothing was left initialised behind the code's back).
  bool unchanged = false;
};

ApartmentOutcome RunInApartment(Apartment apartment, const std::function<void()>& body);

}  // namespace fu::test
