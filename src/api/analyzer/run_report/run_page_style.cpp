// The run report's embedded style sheet and script: no outside files, no network.
#include "api/analyzer/run_report/run_page.hpp"

namespace vexlorin::run_page {

// The suffixes pass, fail, err, skip and unk give an outcome its colour in the bar and the chips,
// and s2xx to s5xx with unk do the same for a call's HTTP status, so the markup must use these
// exact class names. `.hidden` needs `!important` to beat display rules whatever their
// specificity, since the script hides tests by that class alone. `minmax(0,1fr)` lets a pane
// shrink below its longest raw line. The width rules stand last because equal selectors are
// settled by order: at 800px the panes stack, at 600px the padding tightens as well.
const std::string_view _CSS = R"css(
*{box-sizing:border-box}
body{margin:0;padding:24px;background:#f6f7f9;color:#1d2129;font-size:14px;line-height:1.5;
  font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"PingFang SC","Hiragino Sans GB","Microsoft YaHei",sans-serif;
  -webkit-text-size-adjust:100%;text-size-adjust:100%}
code,pre,.module-name,.test-name,.method,.path,.raw{
  font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,"Liberation Mono","Courier New",monospace}
.card{background:#fff;border-radius:8px;padding:16px 20px;margin-bottom:16px;box-shadow:0 1px 3px rgba(0,0,0,.06)}
.card.warn{background:#fffbeb;color:#78350f;overflow-wrap:anywhere}
.row.top{display:flex;flex-wrap:wrap;justify-content:space-between;align-items:flex-start;gap:12px}
.row.top>div{min-width:0}
.session-name{font-size:18px;font-weight:600;overflow-wrap:anywhere}
.muted{color:#6b7280;font-size:13px;overflow-wrap:anywhere}
.muted.right{text-align:right}
.section-title{font-weight:600}
.small{font-size:12px}
.bar{display:flex;height:8px;border-radius:4px;overflow:hidden;background:#eef0f3;margin:12px 0}
.bar-seg{display:block;height:100%}
.bar-seg.pass{background:#16a34a}
.bar-seg.fail{background:#dc2626}
.bar-seg.err{background:#b45309}
.bar-seg.skip{background:#6b7280}
.bar-seg.unk{background:#94a3b8}
.counts{display:flex;flex-wrap:wrap;gap:6px;align-items:center}
.counts.inline{display:inline-flex;margin-left:8px;vertical-align:middle}
.chip{display:inline-block;font-size:12px;padding:3px 8px;border-radius:999px;background:#eef2ff;color:#1e3a8a;white-space:nowrap}
.chip.pass{background:#dcfce7;color:#14532d}
.chip.fail{background:#fee2e2;color:#7f1d1d}
.chip.err{background:#fef3c7;color:#78350f}
.chip.skip{background:#e5e7eb;color:#374151}
.chip.unk{background:#e2e8f0;color:#334155}
.chip.warn{background:#fef3c7;color:#78350f}
.chip.muted{background:#f3f4f6;color:#6b7280}
.card.diff>details>summary{cursor:pointer;list-style-position:inside}
.diff-table{width:100%;border-collapse:collapse;margin-top:10px;font-size:12px}
.diff-table th,.diff-table td{padding:6px 8px;border-bottom:1px solid #e5e7eb;text-align:left;vertical-align:top}
.diff-table td{overflow-wrap:anywhere}
.diff-table tr.missing td{color:#6b7280}
.issues{padding-left:18px;margin:0}
.module{margin-top:12px}
.module-name{font-size:13px;color:#475569;padding:6px 0;overflow-wrap:anywhere}
details.test{margin:4px 0;border:1px solid #e5e7eb;border-radius:6px;background:#fafafa}
details.test>summary,details.call>summary{list-style:none;cursor:pointer;display:flex;align-items:center}
details.test>summary::-webkit-details-marker,details.call>summary::-webkit-details-marker{display:none}
details.test>summary{padding:8px 12px;gap:10px;font-size:13px}
details>summary:focus-visible{outline:2px solid #2563eb;outline-offset:-2px}
.icon{font-weight:bold;width:16px;flex:none;text-align:center}
.icon.pass{color:#16a34a}
.icon.fail{color:#dc2626}
.icon.err{color:#b45309}
.icon.skip{color:#6b7280}
.test-name{flex:1;min-width:0;word-break:break-all}
.meta{color:#6b7280;font-size:12px;white-space:nowrap}
.test-body{padding:4px 12px 12px 12px}
.longrepr{background:#fef2f2;color:#7f1d1d;padding:10px 12px;border-radius:4px;overflow-x:auto;font-size:12px;
  line-height:1.4;white-space:pre-wrap;word-break:break-word;overflow-wrap:anywhere;margin:0}
.calls{margin-top:8px}
details.call{margin:4px 0;border:1px solid #e5e7eb;border-radius:4px;background:#fff}
details.call>summary{padding:6px 10px;gap:10px;font-size:12px}
details.call.s2xx{border-left:3px solid #16a34a}
details.call.s3xx{border-left:3px solid #3b82f6}
details.call.s4xx{border-left:3px solid #f59e0b;background:#fffbeb}
details.call.s5xx{border-left:3px solid #dc2626;background:#fef2f2}
details.call.unk{border-left:3px solid #94a3b8}
.method{font-weight:bold;min-width:56px;flex:none}
.m-get{color:#1d4ed8}
.m-post{color:#15803d}
.m-put{color:#b45309}
.m-delete{color:#b91c1c}
.m-patch{color:#6d28d9}
.path{flex:1;min-width:0;word-break:break-all}
.status{font-weight:600;padding:1px 6px;border-radius:3px;font-size:11px;flex:none}
.status.s2xx{background:#dcfce7;color:#14532d}
.status.s3xx{background:#dbeafe;color:#1e3a8a}
.status.s4xx{background:#fef3c7;color:#78350f}
.status.s5xx{background:#fee2e2;color:#7f1d1d}
.status.unk{background:#e2e8f0;color:#334155}
.call-warn{margin:6px 12px 0;padding:4px 8px;border-radius:4px;background:#fef3c7;color:#78350f;font-size:12px;
  overflow-wrap:anywhere}
.call-body{padding:6px 12px 10px}
.raw-panes{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:10px}
.pane{display:flex;flex-direction:column;min-width:0}
.pane-label{font-size:11px;font-weight:600;text-transform:uppercase;letter-spacing:.06em;color:#6b7280;margin-bottom:4px}
.pane.req .pane-label{color:#1d4ed8}
.pane.rsp .pane-label{color:#15803d}
.raw{background:#0f172a;color:#e2e8f0;border-radius:4px;padding:10px 12px;font-size:12px;line-height:1.45;
  max-height:460px;overflow:auto;white-space:pre-wrap;word-break:break-word;overflow-wrap:anywhere;margin:0}
.empty-calls{padding:12px 14px;background:#fffbeb;border:1px solid #fde68a;border-radius:4px;font-size:12px;color:#78350f}
.empty-title{font-weight:600}
.empty-hint{color:#92400e;margin-top:4px}
.empty-list{padding-left:18px;margin:6px 0 0}
.empty-list li{margin:2px 0}
.empty-list code{background:#fef3c7;font-size:11px;padding:0 3px;border-radius:3px}
.toolbar{display:flex;flex-wrap:wrap;gap:8px;align-items:center;flex:1 1 360px;justify-content:flex-end}
.search-input{flex:1;min-width:200px;padding:6px 10px;font-size:13px;border:1px solid #d1d5db;border-radius:6px;
  background:#fff;color:inherit;font-family:inherit;outline:none}
.search-input:focus{border-color:#2563eb;box-shadow:0 0 0 3px rgba(37,99,235,.12)}
.filter-btns{display:flex;flex-wrap:wrap;gap:8px}
.filter-btn{font-size:12px;padding:5px 10px;border:1px solid #d1d5db;background:#fff;color:#374151;border-radius:6px;
  cursor:pointer;font-family:inherit;line-height:1.4}
.filter-btn:hover{background:#f3f4f6}
.filter-btn.active,.filter-btn.active:hover{background:#1d4ed8;border-color:#1d4ed8;color:#fff}
.filter-btn:focus-visible{outline:2px solid #2563eb;outline-offset:1px}
:target.test{box-shadow:0 0 0 2px #2563eb}
.hidden{display:none!important}
@media (max-width:900px){.raw-panes{grid-template-columns:minmax(0,1fr)}}
@media (max-width:600px){
  body{padding:12px}
  .card{padding:12px 14px}
  .muted.right{text-align:left}
  .search-input{min-width:0;flex-basis:100%}
  details.test>summary{flex-wrap:wrap;gap:6px 10px}
  details.call>summary{flex-wrap:wrap;gap:4px 10px}
  .test-body{padding:4px 8px 10px}
  .call-body{padding:6px 8px 8px}
}
)css";

// Tests and modules are looked up once, so the script must run after their markup is parsed. A
// test shows only if filter and query both match: with filter 'fail' and the query " Login ",
// trimmed to "login", an 'error' test whose data-search holds "login" stays and a passed one goes.
// Only the query is lowercased, so data-search must already be lower case. Modules are handled
// after the tests because each hides when no visible test is left in it. Without a search box the
// buttons still work. The "/" shortcut cancels the key so that no slash lands in the box.
const std::string_view _JS = R"js(
(function () {
  'use strict';
  var cards = Array.prototype.slice.call(document.querySelectorAll('details.test'));
  var groups = Array.prototype.slice.call(document.querySelectorAll('.module'));
  var search = document.getElementById('search-input');
  var buttons = Array.prototype.slice.call(document.querySelectorAll('.filter-btn'));
  var filter = 'all';

  function outcomeMatches(outcome) {
    if (filter === 'fail') return outcome === 'failed' || outcome === 'error';
    if (filter === 'pass') return outcome === 'passed';
    if (filter === 'skip') return outcome === 'skipped';
    return true;
  }

  function apply() {
    var query = search ? search.value.trim().toLowerCase() : '';
    cards.forEach(function (card) {
      var blob = card.getAttribute('data-search') || '';
      var shown = outcomeMatches(card.getAttribute('data-outcome')) && (query === '' || blob.indexOf(query) !== -1);
      card.classList.toggle('hidden', !shown);
    });
    groups.forEach(function (group) {
      group.classList.toggle('hidden', !group.querySelector('details.test:not(.hidden)'));
    });
  }

  buttons.forEach(function (button) {
    button.addEventListener('click', function () {
      buttons.forEach(function (other) { other.classList.remove('active'); });
      button.classList.add('active');
      filter = button.getAttribute('data-filter') || 'all';
      apply();
    });
  });

  if (search) {
    search.addEventListener('input', apply);
    document.addEventListener('keydown', function (event) {
      if (event.key === '/' && document.activeElement !== search) {
        event.preventDefault();
        search.focus();
        search.select();
      }
    });
  }
})();
)js";

}  // namespace vexlorin::run_page
