#include "shell/startup.h"

int main() {
  return nivo::run_program();
}
