// The Boost.Math error policy of the library: domain, pole, overflow and evaluation errors give
// NaN instead of exceptions; `guarded` maps any escaped exception to NaN as well.
#pragma once

#include <boost/math/policies/policy.hpp>
#include <limits>

namespace voq::host::library {

using Policy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
    boost::math::policies::rounding_error<boost::math::policies::ignore_error>,
    boost::math::policies::discrete_quantile<boost::math::policies::integer_round_up>>;

template <typename F>
double guarded(F f) {
  try {
    return f();
  } catch (...) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace voq::host::library
