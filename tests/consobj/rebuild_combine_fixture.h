// The fixture of the rebuild and combine tests, shared by the files of the suite.
#pragma once

#include "consobj_fixture.h"

namespace consobj_test {

class RebuildCombine : public ConsolidationObject {
 public:
  using ConsolidationObject::call;
};

}  // namespace consobj_test
