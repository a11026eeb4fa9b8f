#include <iostream>

#include "probe/probe.hpp"

namespace vantle::probe {

int invoke_main(int, char**) {
  std::cerr << "vantle-probe: not built yet\n";
  return 2;
}

}  // namespace vantle::probe
