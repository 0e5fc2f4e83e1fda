// Pure helpers whose faults the screens would hide: run with `node --test` after compiling.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiErrorFrom, buildUrl } from './api/client';
import { hasPermission } from './auth/permissions';
import type { FolderNode } from './api/types';
import { flattenFolders, rolledUpCount, subtreeIds } from './documents/folders';
import { changedKeys } from './documents/editorState';
import { effectiveParams, isEngineValue, paramFields, viewBoxOf, withDocumentThickness } from './sketches/jointParams';

test('a 422 list lands on its fields, a detail text stays the message', () => {
  const error = apiErrorFrom(422, 'Unprocessable Entity', {
    detail: [
      { type: 'string_type', loc: ['body', 'lagen', 0, 'raupe'], msg: 'Input should be a valid string', input: 1 },
      { type: 'missing', loc: ['body', 'wps_nr'], msg: 'Field required' },
      { type: 'missing', loc: ['body', 'wps_nr'], msg: 'second message for the same field' },
    ],
  });
  assert.deepEqual(error.fieldErrors, { 'lagen.0.raupe': 'Input should be a valid string', wps_nr: 'Field required' });
  assert.equal(error.status, 422);
  assert.match(error.message, /lagen\.0\.raupe: Input should be a valid string/);
  assert.equal(apiErrorFrom(409, 'Conflict', { detail: "Document number 'A' already exists" }).message, "Document number 'A' already exists");
  assert.equal(apiErrorFrom(502, 'Bad Gateway', null).message, 'Bad Gateway');
  assert.equal(apiErrorFrom(500, '', 'not json').message, 'HTTP 500');
});

test('query strings leave out empty values and encode the rest', () => {
  assert.equal(buildUrl('/api/x', { a: 'b c', n: 0, e: '', u: undefined, z: null, t: true }), '/api/x?a=b+c&n=0&t=true');
  assert.equal(buildUrl('/api/x', { e: '' }), '/api/x');
});

test('permission wildcards follow the server', () => {
  const cases: [string[], string, boolean][] = [
    [['*'], 'users.manage', true],
    [['documents.*'], 'documents.approve', true],
    [['documents.*'], 'welders.edit', false],
    [['documents'], 'documents.edit', false],
    [['documents.edit'], 'documents.edit', true],
    [['documents.edit'], 'documents.review', false],
    [[], 'documents.create', false],
  ];
  for (const [list, required, expected] of cases) assert.equal(hasPermission(list, required), expected, `${list} ${required}`);
});

const tree: FolderNode[] = [
  { id: 1, name: 'Shop', parent_id: null, wps_count: 2, wpqr_count: 1, children: [
    { id: 2, name: 'Boilers', parent_id: 1, wps_count: 3, wpqr_count: 0, children: [
      { id: 3, name: 'Tubes', parent_id: 2, wps_count: 4, wpqr_count: 2, children: [] },
    ] },
  ] },
  { id: 4, name: 'Site', parent_id: null, wps_count: 1, wpqr_count: 0, children: [] },
];

test('folder counts roll up, a folder cannot move below itself, pickers show paths', () => {
  assert.equal(rolledUpCount(tree[0], 'wps'), 9);
  assert.equal(rolledUpCount(tree[0], 'wpqr'), 3);
  assert.deepEqual([...subtreeIds(tree, 2)].sort(), [2, 3]);
  assert.deepEqual([...subtreeIds(tree, 4)], [4]);
  assert.deepEqual(flattenFolders(tree).map((f) => [f.path, f.depth]), [['Shop', 0], ['Shop / Boilers', 1], ['Shop / Boilers / Tubes', 2], ['Site', 0]]);
});

test('changed keys compare nested values, not identity', () => {
  const original = { a: 'x', lagen: [{ raupe: '1' }], gone: 'y', none: null };
  assert.deepEqual(changedKeys(original, { ...original, lagen: [{ raupe: '1' }] }), []);
  assert.deepEqual(changedKeys(original, { ...original, lagen: [{ raupe: '2' }], gone: undefined, none: undefined }).sort(), ['gone', 'lagen']);
});

test('engine values: numbers and ranges as the sketch API reads them', () => {
  for (const ok of ['2', '2.5', '2,5', '2-4', ' 1,5 – 2,5 ', '10-12.5']) assert.ok(isEngineValue(ok), ok);
  for (const bad of ['', '-2-4', 'abc', '2-', '2--4', '1.2.3']) assert.ok(!isEngineValue(bad), bad);
});

test('parameters: shared when both components have them, prefixed when only one does', () => {
  const butt = paramFields('ButtWeld', 'Y', 'Y').map((f) => f.key);
  assert.deepEqual(butt, ['gap', 'delta_y', 'thickness', 'face', 'top_angle_deg']);
  const mixed = paramFields('ButtWeld', 'I', 'U').map((f) => f.key);
  assert.ok(mixed.includes('thickness'));
  assert.ok(mixed.includes('c1_bevel_angle_deg') && mixed.includes('c1_width'));
  assert.ok(mixed.includes('c2_face') && mixed.includes('c2_top_radius'));
  const fillet = paramFields('FilletWeld', 'Plate', 'I').map((f) => f.key);
  assert.deepEqual(fillet.slice(0, 4), ['gap', 'angle', 'a_size_l', 'a_size_r']);
  assert.ok(fillet.includes('c1_length'));
});

test('the sketch follows the record thickness until it has its own', () => {
  const follows = { mode: 'parametric' as const, design_type: 'ButtWeld', params: { gap: '2-4' } };
  assert.deepEqual(withDocumentThickness(follows, '12')?.params, { gap: '2-4', thickness: '12' });
  const saved = withDocumentThickness(follows, '12')!;
  // Later the record says 15: the stored sketch moves with it.
  assert.equal(withDocumentThickness(saved, '15')?.params?.thickness, '15');
  assert.equal(effectiveParams(saved, '15').thickness, '15');
  // The user's own thickness stays.
  const own = { ...follows, params: { thickness: '20' } };
  assert.equal(withDocumentThickness(own, '12')?.params?.thickness, '20');
  assert.equal(effectiveParams(own, '12').thickness, '20');
  // A record thickness the engine cannot read ("t = 10 mm") is not copied; an imported drawing is left alone.
  assert.equal(withDocumentThickness(follows, 't = 10 mm')?.params?.thickness, undefined);
  const image = { mode: 'custom_image' as const, custom_data: 'data:image/png;base64,AA' };
  assert.deepEqual(withDocumentThickness(image, '12'), image);
  assert.equal(effectiveParams({ params: { gap: '' } }, '').gap, undefined);
});

test('viewBox numbers are read from an SVG', () => {
  assert.deepEqual(viewBoxOf('<svg viewBox="-5 -45 110 60">'), [-5, -45, 110, 60]);
  assert.equal(viewBoxOf('<svg width="3">'), null);
});
