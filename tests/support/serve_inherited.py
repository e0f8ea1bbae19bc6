"""Serves an http.server handler on a listening socket inherited from the test process."""

import http.server
import socket


def serve(handler, fd, tls_context=None):
    """Answers with `handler` (its request log silenced) on the bound, listening socket `fd`
    until the process is stopped; over TLS when an ssl.SSLContext is given."""
    handler.log_message = lambda self, *args: None
    listener = socket.socket(fileno=fd)
    if tls_context is not None:
        listener = tls_context.wrap_socket(listener, server_side=True)
    server = http.server.ThreadingHTTPServer(listener.getsockname(), handler, bind_and_activate=False)
    server.socket.close()
    server.socket = listener
    server.daemon_threads = True
    server.serve_forever()
