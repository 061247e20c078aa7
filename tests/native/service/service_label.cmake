# Read by CTest after the service tests are listed.
if(service_tests_TESTS)
  set_tests_properties(${service_tests_TESTS} PROPERTIES LABELS service)
endif()
