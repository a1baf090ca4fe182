// fetchwelld: the download service program. Started by systemd's socket activation
// or by the command line when nobody answers on the socket; see ServiceDelegate.
#include <cstdio>
#include <cstdlib>

#include "runtime/net/DnsLocalLookup.h"
#include "service/fetchwell/ServiceDelegate.h"
#include "service/fetchwell/program/MemberChannel.h"

int main() {
  // A run that must send no name lookup off the machine (a test's service): only the
  // machine's own names resolve; the others are refused and written to this file.
  if (const char* record = getenv("FETCHWELL_LOOKUP_RECORD"); record != nullptr && *record != '\0')
    dns_restrict_lookups({}, record);
  std::string why;
  fwservice::ServiceSettings settings =
      fwservice::LoadServiceSettings(fwservice::DefaultServiceSettingsPath(), &why);
  if (!why.empty()) fprintf(stderr, "fetchwelld: settings: %s\n", why.c_str());
  why.clear();
  if (!fwservice::StartMemberChannel(settings.member, &why)) fprintf(stderr, "fetchwelld: %s\n", why.c_str());
  why.clear();
  if (!fwservice::TakeMemberLogin(settings.member, &settings.bridge, &why))
    fprintf(stderr, "fetchwelld: %s\n", why.c_str());
  const int rc = fwservice::ServiceDelegate::Run(fwservice::TavmRealApi(), settings);
  fwservice::StopMemberChannel();
  return rc;
}
