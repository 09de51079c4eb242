// The Node.js peer of bench/http-health: Node's http module answering GET /health and
// GET /product/status with the bodies the engine gave (read from files), the engine's head and its
// bearer check.
//   node node_peer.js PORT KEY HEALTH_FILE STATUS_FILE    (port 0: one the system picks; printed as "listening PORT")
'use strict';
const fs = require('fs');
const http = require('http');
const [port, key, healthFile, statusFile] = process.argv.slice(2);
const bodies = { '/health': fs.readFileSync(healthFile), '/product/status': fs.readFileSync(statusFile) };
const cors = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Expose-Headers': '*',
  'Vary': 'origin, access-control-request-method, access-control-request-headers',
};
const unauthorized = Buffer.from('{"detail":"Unauthorized local engine request."}');

const server = http.createServer((req, res) => {
  res.sendDate = false;
  const body = req.headers.authorization === `Bearer ${key}` ? bodies[req.url.split('?')[0]] : unauthorized;
  if (body === undefined) {
    res.writeHead(404, { ...cors, 'Content-Length': 0 }).end();
    return;
  }
  res.writeHead(body === unauthorized ? 401 : 200, {
    'Content-Type': 'application/json',
    ...cors,
    'Content-Length': body.length,
  });
  res.end(body);
});
server.listen(Number(port), '127.0.0.1', () => console.log(`listening ${server.address().port}`));
