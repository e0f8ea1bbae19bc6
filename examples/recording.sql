BEGIN TRANSACTION;
CREATE TABLE api_calls (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES sessions(id),
    seq INTEGER NOT NULL,
    timestamp TIMESTAMP NOT NULL,
    method TEXT NOT NULL,
    scheme TEXT NOT NULL DEFAULT 'http',
    host TEXT NOT NULL,
    path TEXT NOT NULL,
    query_params TEXT,
    request_content_type TEXT,
    request_headers TEXT,
    request_body TEXT,
    request_body_text TEXT,
    status_code INTEGER NOT NULL,
    response_body TEXT,
    response_body_text TEXT,
    response_headers TEXT,
    content_type TEXT,
    duration_ms INTEGER,
    test_id TEXT,
    actor TEXT
);
INSERT INTO "api_calls" VALUES(1,1,1,'2026-12-19T14:00:40.380200','GET','http','127.0.0.1:56325','/api/auth/csrf',NULL,NULL,'{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*"}',NULL,NULL,200,'{"code": 0, "msg": "ok", "data": {"csrfToken": "017ed839cb412f03e6e047c6114c2dd1"}}','{"code": 0, "msg": "ok", "data": {"csrfToken": "017ed839cb412f03e6e047c6114c2dd1"}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',7,NULL,NULL);
INSERT INTO "api_calls" VALUES(2,1,2,'2026-12-19T14:00:40.392136','POST','http','127.0.0.1:56325','/api/auth/login',NULL,'application/json','{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "017ed839cb412f03e6e047c6114c2dd1", "Content-Type": "application/json"}','{"username": "demo", "password": "wrong"}','{"username": "demo", "password": "wrong"}',200,'{"code": 40101, "msg": "用户名或密码错误", "data": null}','{"code": 40101, "msg": "用户名或密码错误", "data": null}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',5,NULL,NULL);
INSERT INTO "api_calls" VALUES(3,1,3,'2026-12-19T14:00:40.407068','POST','http','127.0.0.1:56325','/api/auth/login',NULL,'application/json','{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "017ed839cb412f03e6e047c6114c2dd1", "Content-Type": "application/json"}','{"username": "demo", "password": "demo-pass"}','{"username": "demo", "password": "demo-pass"}',200,'{"code": 0, "msg": "ok", "data": {"token": "21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6", "username": "demo", "expiresIn": 7200}}','{"code": 0, "msg": "ok", "data": {"token": "21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6", "username": "demo", "expiresIn": 7200}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',6,NULL,NULL);
INSERT INTO "api_calls" VALUES(4,1,4,'2026-12-19T14:00:40.414785','GET','http','127.0.0.1:56325','/api/auth/csrf',NULL,NULL,'{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "017ed839cb412f03e6e047c6114c2dd1", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6"}',NULL,NULL,200,'{"code": 0, "msg": "ok", "data": {"csrfToken": "cbf578d75f1e2525bc3a19b0b78afa0a"}}','{"code": 0, "msg": "ok", "data": {"csrfToken": "cbf578d75f1e2525bc3a19b0b78afa0a"}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',3,NULL,NULL);
INSERT INTO "api_calls" VALUES(5,1,5,'2026-12-19T14:00:40.423494','GET','http','127.0.0.1:56325','/api/auth/me',NULL,NULL,'{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6"}',NULL,NULL,200,'{"code": 0, "msg": "ok", "data": {"username": "demo"}}','{"code": 0, "msg": "ok", "data": {"username": "demo"}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',3,NULL,NULL);
INSERT INTO "api_calls" VALUES(6,1,6,'2026-12-19T14:00:40.432116','GET','http','127.0.0.1:56325','/api/items','{"page": "1", "size": "10"}',NULL,'{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6"}',NULL,NULL,200,'{"code": 0, "msg": "ok", "data": {"list": [], "total": 0, "page": 1, "size": 10}}','{"code": 0, "msg": "ok", "data": {"list": [], "total": 0, "page": 1, "size": 10}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',3,NULL,NULL);
INSERT INTO "api_calls" VALUES(7,1,7,'2026-12-19T14:00:40.441990','POST','http','127.0.0.1:56325','/api/items',NULL,'application/json','{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6", "Content-Type": "application/json"}','{"name": "机械键盘", "price": 399}','{"name": "\u673a\u68b0\u952e\u76d8", "price": 399}',200,'{"code": 0, "msg": "ok", "data": {"id": 1001, "name": "机械键盘", "price": 399}}','{"code": 0, "msg": "ok", "data": {"id": 1001, "name": "机械键盘", "price": 399}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',4,NULL,NULL);
INSERT INTO "api_calls" VALUES(8,1,8,'2026-12-19T14:00:40.452418','POST','http','127.0.0.1:56325','/api/items',NULL,'application/json','{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6", "Content-Type": "application/json"}','{"name": "USB hub", "price": 59.5}','{"name": "USB hub", "price": 59.5}',200,'{"code": 0, "msg": "ok", "data": {"id": 1002, "name": "USB hub", "price": 59.5}}','{"code": 0, "msg": "ok", "data": {"id": 1002, "name": "USB hub", "price": 59.5}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',4,NULL,NULL);
INSERT INTO "api_calls" VALUES(9,1,9,'2026-12-19T14:00:40.466369','POST','http','127.0.0.1:56325','/api/items',NULL,'application/json','{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6", "Content-Type": "application/json"}','{"name": ""}','{"name": ""}',200,'{"code": 40001, "msg": "name is required", "data": null}','{"code": 40001, "msg": "name is required", "data": null}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',7,NULL,NULL);
INSERT INTO "api_calls" VALUES(10,1,10,'2026-12-19T14:00:40.476395','GET','http','127.0.0.1:56325','/api/items/1001',NULL,NULL,'{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6"}',NULL,NULL,200,'{"code": 0, "msg": "ok", "data": {"id": 1001, "name": "机械键盘", "price": 399}}','{"code": 0, "msg": "ok", "data": {"id": 1001, "name": "机械键盘", "price": 399}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',5,NULL,NULL);
INSERT INTO "api_calls" VALUES(11,1,11,'2026-12-19T14:00:40.486404','PUT','http','127.0.0.1:56325','/api/items/1001',NULL,'application/json','{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6", "Content-Type": "application/json"}','{"price": 349}','{"price": 349}',200,'{"code": 0, "msg": "ok", "data": {"id": 1001, "name": "机械键盘", "price": 349}}','{"code": 0, "msg": "ok", "data": {"id": 1001, "name": "机械键盘", "price": 349}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',5,NULL,NULL);
INSERT INTO "api_calls" VALUES(12,1,12,'2026-12-19T14:00:40.496561','GET','http','127.0.0.1:56325','/api/items','{"page": "1", "size": "10", "keyword": "键盘"}',NULL,'{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6"}',NULL,NULL,200,'{"code": 0, "msg": "ok", "data": {"list": [{"id": 1001, "name": "机械键盘", "price": 349}], "total": 1, "page": 1, "size": 10}}','{"code": 0, "msg": "ok", "data": {"list": [{"id": 1001, "name": "机械键盘", "price": 349}], "total": 1, "page": 1, "size": 10}}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',5,NULL,NULL);
INSERT INTO "api_calls" VALUES(13,1,13,'2026-12-19T14:00:40.507159','DELETE','http','127.0.0.1:56325','/api/items/1002',NULL,NULL,'{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6"}',NULL,NULL,200,'{"code": 0, "msg": "ok", "data": null}','{"code": 0, "msg": "ok", "data": null}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',6,NULL,NULL);
INSERT INTO "api_calls" VALUES(14,1,14,'2026-12-19T14:00:40.518001','GET','http','127.0.0.1:56325','/api/items/1002',NULL,NULL,'{"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate, br", "Accept": "*/*", "X-CSRF-Token": "cbf578d75f1e2525bc3a19b0b78afa0a", "Authorization": "Bearer 21172da05ce8c9b7a047c4fbf1abd163be2a86f23b5981e6"}',NULL,NULL,200,'{"code": 40400, "msg": "item 1002 not found", "data": null}','{"code": 40400, "msg": "item 1002 not found", "data": null}','{"Server": "SampleBackend/1.0 Python/3.11.2", "Date": "Sat, 19 Dec 2026 06:00:40 GMT", "Content-Type": "application/json; charset=utf-8"}','application/json; charset=utf-8',4,NULL,NULL);
CREATE TABLE param_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES sessions(id),
    target_call_id INTEGER NOT NULL REFERENCES api_calls(id),
    source_call_id INTEGER NOT NULL REFERENCES api_calls(id),
    target_location TEXT NOT NULL,
    target_field TEXT NOT NULL,
    source_field TEXT NOT NULL,
    matched_value TEXT,
    confidence REAL DEFAULT 1.0,
    is_confirmed BOOLEAN DEFAULT FALSE
);
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    base_url TEXT,
    role TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO "sessions" VALUES(1,'sample-crud','http://127.0.0.1:56325',NULL,'2026-12-19 06:00:40');
CREATE TABLE test_outcomes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES sessions(id),
    test_id TEXT NOT NULL,
    outcome TEXT NOT NULL,
    when_phase TEXT NOT NULL,
    duration_ms INTEGER,
    longrepr TEXT,
    timestamp TIMESTAMP NOT NULL
);
CREATE INDEX idx_api_calls_session ON api_calls(session_id, seq);
CREATE INDEX idx_api_calls_test_id ON api_calls(test_id);
CREATE INDEX idx_param_links_target ON param_links(target_call_id);
CREATE INDEX idx_param_links_source ON param_links(source_call_id);
CREATE INDEX idx_param_links_session_conf ON param_links(session_id, confidence DESC);
CREATE INDEX idx_test_outcomes_session ON test_outcomes(session_id, test_id);
DELETE FROM "sqlite_sequence";
INSERT INTO "sqlite_sequence" VALUES('sessions',1);
INSERT INTO "sqlite_sequence" VALUES('api_calls',14);
COMMIT;
