/*
 * Program entry: hands all work to vantle::app::run.
 */
#include "app/run.hpp"

int main() {
  vantle::app::run();
}
