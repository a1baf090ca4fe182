// fetchwelld: the download service program. Started by systemd's socket activation
// or by the command line when nobody answers on the socket; see ServiceDelegate.
#include <cstdio>

#include "service/fetchwell/ServiceDelegate.h"

int main() {
  std::string why;
  fwservice::ServiceSettings settings =
      fwservice::LoadServiceSettings(fwservice::DefaultServiceSettingsPath(), &why);
  if (!why.empty()) fprintf(stderr, "fetchwelld: settings: %s\n", why.c_str());
  return fwservice::ServiceDelegate::Run(fwservice::TavmRealApi(), settings);
}
