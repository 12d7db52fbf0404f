/*
 * Hands the arguments after the program name to tolva::run and returns its exit code.
 */
#include <string>
#include <vector>

#include "app/run.hpp"

int main(int argc, char** argv) {
  return tolva::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
