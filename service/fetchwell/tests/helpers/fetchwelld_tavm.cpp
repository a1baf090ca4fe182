// The service program over the real task layer and the task layer's fake engine: the
// whole service above the engine, for the tests of the bridge against the task layer.
#include "service/fetchwell/ServiceDelegate.h"

int main() {
  fwservice::ServiceSettings settings =
      fwservice::LoadServiceSettings(fwservice::DefaultServiceSettingsPath());
  return fwservice::ServiceDelegate::Run(fwservice::TavmRealApi(), settings);
}
