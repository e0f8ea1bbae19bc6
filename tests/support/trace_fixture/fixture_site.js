// Serves a small order page on 127.0.0.1 and records one trace archive of it:
//   node fixture_site.js <out.zip>
// The run fills, selects and clicks; the page logs a console error, gets a 404 and one request
// that the server drops unanswered; one text assertion passes and one fails.
'use strict';
const http = require('http');
const path = require('path');
const { recordTrace } = require(path.join(__dirname, 'record_trace.js'));

const PAGE = `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>下单</title></head>
<body>
<h1 id="status">待提交</h1>
<input id="email" placeholder="Email">
<select id="color"><option value="red">红</option><option value="blue">蓝</option></select>
<button id="save">保存</button>
<p id="net">idle</p>
<script>
console.error('%c下单页 %c加载告警', 'color:red', '');
document.getElementById('save').addEventListener('click', async () => {
  document.getElementById('status').textContent = '已提交';
  await Promise.allSettled([fetch('/api/missing'), fetch('/api/dropped')]);
  document.getElementById('net').textContent = 'settled';
});
</script>
</body></html>`;

const STEPS = [
  { do: 'fill', selector: 'internal:attr=[placeholder="Email"i]', value: 'buyer@example.com' },
  { do: 'select', selector: '#color', values: ['blue'] },
  { do: 'click', selector: 'internal:role=button[name="保存"i]' },
  { do: 'expect_text', selector: '#net', text: 'settled' },
  { do: 'expect_text', selector: '#status', text: '已完成', timeout: 400 },
];

function serve(request, response) {
  if (request.url === '/') {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(PAGE);
  } else if (request.url === '/api/dropped') {
    request.socket.destroy();
  } else {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found');
  }
}

async function main(outPath) {
  const server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const url = `http://127.0.0.1:${server.address().port}/`;
    const failures = await recordTrace(url, outPath, STEPS);
    for (const line of failures) console.log(`step failed: ${line}`);
  } finally {
    server.close();
  }
}

const outPath = process.argv[2];
if (!outPath) {
  console.error('usage: node fixture_site.js <out.zip>');
  process.exit(2);
}
main(outPath).catch((error) => {
  console.error(`Error: ${error.message}`);
  process.exit(1);
});
