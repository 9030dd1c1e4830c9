/*
 * Keeps a context's error flag, message text and catalog message in step, with the latest failure
 * replacing any earlier one.
 */
#include "compute_context.h"

#include "voqhost/messages.h"

namespace voq::compute {

void set_context_error(ComputeContext* ctx) {
  ctx->message.clear();
  ctx->message_id = {};
  ctx->message_inserts.clear();
  ctx->error = 1;
}

void clear_context_error(ComputeContext* ctx) {
  ctx->message.clear();
  ctx->error = 0;
}

void set_context_message(ComputeContext* ctx, MessageId id, const std::vector<std::string>& inserts) {
  // Empties message_inserts, so inserts must not refer to that same vector.
  set_context_error(ctx);
  ctx->message = ypmstr_v(id.catalog, id.number, inserts);
  ctx->message_id = id;
  ctx->message_inserts = inserts;
  if (ctx->message.size() > kContextMessageCapacity) ctx->message.resize(kContextMessageCapacity);
}

}  // namespace voq::compute
