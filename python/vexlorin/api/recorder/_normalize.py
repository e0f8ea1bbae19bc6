"""Field normalisation of recorded calls, shared by the proxy add-on and the in-process recorder."""

from vexlorin._native import normalize as _native

AllowedHosts = _native.AllowedHosts
normalize_allowed_hosts = _native.normalize_allowed_hosts
host_with_port = _native.host_with_port
should_record = _native.should_record
flatten_query_params = _native.flatten_query_params
filter_request_headers = _native.filter_request_headers
extract_response_headers = _native.extract_response_headers
parse_request_body = _native.parse_request_body
parse_response_body = _native.parse_response_body
normalize_host_name = _native.normalize_host_name
header_value = _native.header_value
url_for_display = _native.url_for_display
exchange_row = _native.exchange_row
