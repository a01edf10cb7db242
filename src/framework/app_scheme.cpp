// The app scheme: the embedded interface's assets, and the POST channel of the bridge, whose
// bodies are read in bounded chunks before the call is dispatched.
#include "framework/app_impl.h"

namespace korvane::framework {

namespace {

// Moves the text to the heap and lets GBytes point into it, so a large body is not copied again.
// The free function deletes the string once the last reference to the bytes goes, and the stream
// holds one after the unref here.
GInputStream* stream_of(std::string text) {
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

// A call waiting on the POST channel; dropped unanswered it ends the request with an error.
struct PendingPost {
    explicit PendingPost(Ref<WebKitURISchemeRequest> r) : request(std::move(r)) {}
    PendingPost(const PendingPost&) = delete;
    PendingPost& operator=(const PendingPost&) = delete;

    Ref<WebKitURISchemeRequest> request;
    bool done = false;

    // Both outcomes carry a JSON body: a failed command is a 500 whose text the page can still
    // read, unlike fail_request, which gives it no response at all.
    void send(bool ok, std::string json_text) {
        finish_request(request.get(), ok ? 200 : 500, ok ? "OK" : "Command Failed", std::move(json_text),
                       "application/json", nullptr);
        done = true;
    }
    // Runs when the last copy of the answer callback is dropped. The request must be finished
    // once, so done keeps an answered call from being ended a second time.
    ~PendingPost() {
        if (!done) fail_request(request.get(), "the page was reloaded");
    }
};

}  // namespace

// Wraps the body in a stream and answers the request with it. The size is read first, because the
// move into stream_of leaves body empty. A null csp means that no policy header is sent.
void finish_request(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                    const std::string& mime, const char* csp) {
    const auto size = static_cast<gint64>(body.size());
    GInputStream* stream = stream_of(std::move(body));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // WebKit takes the response's type from these headers once they are set; without it a
    // stylesheet is refused under nosniff.
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp);
    // The response takes over the headers here, so they are not released below, while the response
    // and the stream are.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Ends the request as a failed load, without status or body. The message goes into a GError that
// is still ours to free after the call.
void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Joins the chunks into one buffer. Reserving the full size avoids regrowth, and each chunk is let
// go once copied, so the joined body and the complete set of chunks are not both held to the end.
// Afterwards the read is empty, so a second call would give an empty body.
template <class Buffer>
Buffer BodyRead::take() {
    Buffer body;
    body.reserve(size);
    for (auto& chunk : chunks) {
        gsize n = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk.get(), &n));
        body.insert(body.end(), data, data + n);
        chunk.reset();
    }
    chunks.clear();
    size = 0;
    return body;
}

std::vector<std::uint8_t> BodyRead::take_body() { return take<std::vector<std::uint8_t>>(); }

std::string BodyRead::take_text() { return take<std::string>(); }

// Takes ownership of read for the length of the call. It is passed on to the next read or to
// finish_body, or else freed on return after the request was answered. Data asks for another
// chunk; an empty chunk marks the end of the stream.
void AppImpl::on_body_chunk(BodyRead* read, GBytes* chunk, GError* error) {
    std::unique_ptr<BodyRead> owned(read);
    if (error) {
        fail_request(read->request.get(), "could not read the request body: " + take_gerror(error));
        return;
    }
    const gsize size = chunk ? g_bytes_get_size(chunk) : 0;
    if (size > 0) {
        // Checked before the chunk is kept, so the chunks held stay within the limit; a body of
        // exactly kMaxBodyBytes still passes.
        if (read->size + size > kMaxBodyBytes) {
            g_bytes_unref(chunk);
            finish_request(read->request.get(), 413, "Payload Too Large",
                           Json("IPC call refused: the payload is larger than 1 GiB").dump(), "application/json",
                           nullptr);
            return;
        }
        // The list takes over the chunk's reference, which is why this path has no unref.
        read->chunks.emplace_back(chunk);
        read->size += size;
        read_next_chunk(owned.release());
        return;
    }
    if (chunk) g_bytes_unref(chunk);
    finish_body(std::move(owned));
}

// Sorts a request by origin, then by path: calls under kIpcPathPrefix go to begin_post, the rest
// is looked up among the assets. The prefix is tested before the asset lookup, so an asset under
// it could not be reached.
void AppImpl::on_scheme(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_origin_uri(uri)) {
        fail_request(request, "not of the app origin");
        return;
    }
    const std::string path = uri.substr(kAppOrigin.size());
    const char* method_raw = webkit_uri_scheme_request_get_http_method(request);
    const std::string method = method_raw ? method_raw : "GET";
    if (path.rfind(kIpcPathPrefix, 0) == 0) {
        if (method != "POST") {
            fail_request(request, "IPC calls are POST requests");
            return;
        }
        begin_post(request, path);
        return;
    }
    if (method != "GET" && method != "HEAD") {
        fail_request(request, "method not allowed");
        return;
    }
    auto served = resolve_asset(context_.assets, path);
    if (!served) {
        fail_request(request, "asset not found");
        return;
    }
    // Only a type of exactly this text gets the policy header; scripts, styles and images go
    // without one.
    const bool page = served->mime_type == "text/html";
    const std::string policy(content_security_policy());
    finish_request(request, 200, "OK", std::string(served->bytes.begin(), served->bytes.end()),
                   served->mime_type, page ? policy.c_str() : nullptr);
}

// Checks the caller before a byte of the body is read: first its window, then the Origin header,
// then key and page address. Refusals are 403 answers with a JSON text, so the page can read the
// reason.
void AppImpl::begin_post(WebKitURISchemeRequest* request, const std::string& path) {
    auto refuse = [request](const std::string& text) {
        finish_request(request, 403, "Forbidden", Json(text).dump(), "application/json", nullptr);
    };
    WindowImpl* w = window_of(webkit_uri_scheme_request_get_web_view(request));
    if (!w) {
        refuse("IPC call refused: no window of this program made it");
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, std::string(kInvokeKeyHeader).c_str()) : nullptr;
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // A request without an Origin header goes on to the key and page check below.
    if (origin && std::string_view(origin) != kAppOrigin) {
        refuse("IPC call refused: the page is not of the app origin");
        return;
    }
    if (auto refused = refuse_caller(key_, key ? key : "", w->page_uri())) {
        refuse(*refused);
        return;
    }
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    std::string command_part = path.substr(kIpcPathPrefix.size());
    // Query and fragment are cut off before decoding, so an encoded question mark stays in the
    // name: "a%3Fb?x=1" becomes "a%3Fb", then "a?b".
    command_part = command_part.substr(0, command_part.find_first_of("?#"));
    // The window is remembered by label, not by pointer, since it may close while the body is
    // read. The request is retained for the same wait. The content type comes without its
    // parameters, so "application/json; charset=utf-8" counts as JSON too.
    auto* read = new BodyRead{this, w->label(), url_decode(command_part),
                              type && std::string_view(type) == "application/json",
                              Ref<WebKitURISchemeRequest>::retain(request),
                              Ref<GInputStream>(webkit_uri_scheme_request_get_http_body(request)), {}};
    // A request without a body stream is treated as an empty body.
    if (!read->stream.get()) {
        finish_body(std::unique_ptr<BodyRead>(read));
        return;
    }
    read_next_chunk(read);
}

// Starts one read and returns. Until the callback runs, the bare pointer is the sole owner of
// read, and on_body_chunk takes it back.
void AppImpl::read_next_chunk(BodyRead* read) {
    g_input_stream_read_bytes_async(
        read->stream.get(), kBodyChunkBytes, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
            auto* r = static_cast<BodyRead*>(data);
            r->app->on_body_chunk(r, chunk, error);
        },
        read);
}

// Fills either payload or refused. It may run on a worker thread, so it must touch nothing beyond
// this body and its read.
void TakenBody::take() {
    if (!read->json) {
        payload = read->take_body();
        return;
    }
    // Joined as text, whose buffer the arguments' image then keeps.
    auto parsed = parse_call_arguments(read->take_text());
    if (parsed) payload = std::move(*parsed);
    else refused = Json(parsed.error()).dump();
}

// Queues the body in order of completion, then joins and parses it: at once if it is small, on a
// worker thread if it is larger than one chunk.
void AppImpl::finish_body(std::unique_ptr<BodyRead> read) {
    if (!windows_.contains(read->label)) {
        fail_request(read->request.get(), "the window is gone");
        return;
    }
    // Taken before read is moved away and before take() resets the size to zero.
    const bool large = read->size > kBodyChunkBytes;
    auto body = std::make_shared<TakenBody>();
    body->read = std::move(read);
    taken_bodies_.push_back(body);
    if (!large) {
        body->take();
        body->ready = true;
        dispatch_taken_bodies();
        return;
    }
    // The queue, the request and the window stay on the main thread, where the task's callback
    // marks the body ready.
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            (*static_cast<std::shared_ptr<TakenBody>*>(g_task_get_task_data(G_TASK(result))))->ready = true;
            static_cast<AppImpl*>(data)->dispatch_taken_bodies();
        },
        this);
    g_task_set_task_data(task, new std::shared_ptr<TakenBody>(std::move(body)),
                         [](gpointer p) { delete static_cast<std::shared_ptr<TakenBody>*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        (*static_cast<std::shared_ptr<TakenBody>*>(data))->take();
        g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
}

// Dispatches from the front and stops at the first body not ready, which keeps calls in order. If
// large A is still being parsed when small B arrives, B waits; once A is ready, A and then B go
// out.
void AppImpl::dispatch_taken_bodies() {
    while (!taken_bodies_.empty() && taken_bodies_.front()->ready) {
        const std::shared_ptr<TakenBody> taken = std::move(taken_bodies_.front());
        taken_bodies_.pop_front();
        // The request and its stream are released here, whichever thread lets the body go.
        const std::unique_ptr<BodyRead> owned = std::move(taken->read);
        BodyRead& read = *owned;
        // Looked up again, since the window may have closed while the body waited in the queue.
        auto it = windows_.find(read.label);
        if (it == windows_.end()) {
            fail_request(read.request.get(), "the window is gone");
            continue;
        }
        if (taken->refused) {
            finish_request(read.request.get(), 400, "Bad Request", std::move(*taken->refused), "application/json",
                           nullptr);
            continue;
        }
        WindowImpl& w = *it->second;
        // The request now belongs to the pending answer, shared with the callback. The ticket is
        // made before dispatch, so that even a call refused during routing has something to
        // answer.
        auto pending = std::make_shared<PendingPost>(std::move(read.request));
        CallTicket ticket = w.calls->add([pending](bool ok, std::string text) { pending->send(ok, std::move(text)); });
        dispatch(w, std::move(read.command), std::move(taken->payload), ticket);
    }
}

}  // namespace korvane::framework
