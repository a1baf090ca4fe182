// The service program over the tests' task layer: the same socket, settings and
// exits as fetchwelld, for the tests of the service and its clients as processes.
#include "fakes/FakeTavm.h"
#include "service/fetchwell/ServiceDelegate.h"

int main() {
  fwservice::ServiceSettings settings =
      fwservice::LoadServiceSettings(fwservice::DefaultServiceSettingsPath());
  return fwservice::ServiceDelegate::Run(fakes::FakeTavmApi(), settings);
}
