// tessavant-office-host: takes no arguments and reads no settings.
#include "host/office_host.h"

int main() {
  return tessavant::host::office_host_main();
}
