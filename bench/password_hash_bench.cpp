// What one sign-in or account creation waits for: the password derivation at the stored
// iteration count, beside Qt's own PBKDF2 for comparison.
#include "core/accounts/local_auth_service.h"

#include <QPasswordDigestor>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

const auto password = u"Praxis-Passwort 2025"_s;
const auto salt = u"00112233445566778899aabbccddeeff"_s;

void derivePasswordHash(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            LocalAuthService::derivePasswordHash(password, salt, LocalAuthService::defaultPasswordIterations));
}
BENCHMARK(derivePasswordHash)->Unit(benchmark::kMillisecond)->Iterations(5);

void qtPasswordDigestor(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                                                    salt.toUtf8(),
                                                                    LocalAuthService::defaultPasswordIterations, 32));
}
BENCHMARK(qtPasswordDigestor)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
