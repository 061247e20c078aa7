# Read by CTest after the tests are listed: tests the ThreadSanitizer layer
# leaves out, each with its reason.
set(nivo_no_tsan
  # 200 MiB bodies through the relay; instrumented copies outlast the probe's time-out
  ForwardApiRequest.BodiesUpToTheLimitAreForwardedLargerOnesRefused)
foreach(name IN LISTS nivo_no_tsan)
  set_tests_properties(${name} PROPERTIES LABELS no_tsan)
endforeach()
