// Runs a piece of a test in a forked child, for what must not reach the test
// program itself: resource limits, a second process on the same files.
#pragma once

#include <functional>
#include <string>

namespace kestrune::testsupport {

// Runs `body` in a forked child and returns what the body reports, empty
// when everything went as expected; a child that ends abnormally is reported
// too.
std::string in_child(const std::function<std::string()>& body);

}  // namespace kestrune::testsupport
