# Fails when a test source uses one of QtTest's checking macros. In our
# GoogleTest binaries they report to QtTest's logger, which nobody reads, so
# a failing QVERIFY or QTRY_COMPARE passes the test (and returns from it
# quietly). Use EXPECT_/ASSERT_ and, to wait for the event loop,
# MV_EXPECT_SOON/MV_ASSERT_SOON from tests/support/QtWait.h.
#   cmake -DDIR=<tests directory> -P NoQtTestChecks.cmake
file(GLOB_RECURSE sources ${DIR}/*.cpp ${DIR}/*.h)
set(found "")
foreach(f IN LISTS sources)
  file(STRINGS ${f} lines REGEX "Q(TRY_[A-Z_]+|VERIFY[A-Z0-9_]*|COMPARE[A-Z_]*|FAIL|SKIP|EXPECT_FAIL|FETCH|WARN|TEST_[A-Z_]+) *\\(")
  foreach(l IN LISTS lines)
    string(STRIP "${l}" l)
    string(APPEND found "\n  ${f}: ${l}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "QtTest checks in GoogleTest tests check nothing; use EXPECT_/ASSERT_ or "
                      "MV_EXPECT_SOON/MV_ASSERT_SOON (tests/support/QtWait.h):${found}")
endif()
