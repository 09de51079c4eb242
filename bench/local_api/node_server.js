// The comparison server of bench/local-api: Node's http module answering GET /v1/status with the
// given JSON and the same head (one request per connection), and an event stream on /v1/events
// whose events POST /publish?count=N sends, stamped with CLOCK_MONOTONIC nanoseconds.
//   node node_server.js PORT KEY STATUS_JSON    (port 0: one the system picks; printed as "listening PORT")
'use strict';
const http = require('http');
const [port, key, status] = process.argv.slice(2);
const head = {
  'Content-Type': 'application/json; charset=utf-8',
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
  'Connection': 'close',
};
const streams = new Set();
let seq = 0;

http.createServer((req, res) => {
  const path = req.url.split('?')[0];
  if (req.method === 'POST' && path === '/publish') {
    const count = Number(new URL(req.url, 'http://x').searchParams.get('count')) || 1;
    for (let i = 0; i < count; i++) {
      const frame = `event: bench\ndata: ${JSON.stringify({ seq: seq++, t: Number(process.hrtime.bigint()) })}\n\n`;
      for (const stream of streams) stream.write(frame);
    }
    res.writeHead(200, head).end('{}');
    return;
  }
  if (req.headers.authorization !== `Bearer ${key}`) {
    res.writeHead(401, head).end('{"error":"Unauthorized"}');
    return;
  }
  if (req.method === 'GET' && path === '/v1/status') {
    res.writeHead(200, { ...head, 'Content-Length': Buffer.byteLength(status) }).end(status);
  } else if (req.method === 'GET' && path === '/v1/events') {
    res.socket.setNoDelay(true);
    res.writeHead(200, {
      'Content-Type': 'text/event-stream; charset=utf-8',
      'Cache-Control': 'no-cache, no-transform',
      'Access-Control-Allow-Origin': '*',
      'Connection': 'keep-alive',
      'X-Accel-Buffering': 'no',
    });
    res.write(`retry: 2000\n\nevent: status\ndata: ${status}\n\n`);
    streams.add(res);
    req.on('close', () => streams.delete(res));
  } else {
    res.writeHead(404, head).end('{"error":"Not found"}');
  }
}).listen(Number(port), '127.0.0.1', function () {
  console.log(`listening ${this.address().port}`);
});
