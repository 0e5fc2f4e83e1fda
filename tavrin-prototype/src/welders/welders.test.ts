// Pure helpers of the welder register whose faults the screens would hide.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { portraitCrop, portraitSize } from './crop';
import { mergeRange, rangeTexts, spanText } from './rangeOfQualification';
import { setVariable } from './performance';
import { lastConfirmation, parseQualDate, todayText } from './welderTypes';

test('the portrait crop is the largest 3:4 part, zoomed about its centre and kept inside the picture', () => {
  const cases: [string, Parameters<typeof portraitCrop>, { sx: number; sy: number; sw: number; sh: number }][] = [
    ['landscape, centred', [4000, 3000, 1, 0.5, 0.5], { sx: 875, sy: 0, sw: 2250, sh: 3000 }],
    ['tall picture: width limits', [600, 1200, 1, 0.5, 0.5], { sx: 0, sy: 200, sw: 600, sh: 800 }],
    ['centre at the left edge moves back inside', [4000, 3000, 1, 0, 0.5], { sx: 0, sy: 0, sw: 2250, sh: 3000 }],
    ['zoom 2 near the bottom right corner', [4000, 3000, 2, 1, 1], { sx: 2875, sy: 1500, sw: 1125, sh: 1500 }],
    ['zoom below 1 counts as 1', [300, 400, 0.2, 0.5, 0.5], { sx: 0, sy: 0, sw: 300, sh: 400 }],
    ['no picture', [0, 0, 1, 0.5, 0.5], { sx: 0, sy: 0, sw: 0, sh: 0 }],
  ];
  for (const [name, args, want] of cases) assert.deepEqual(portraitCrop(...args), want, name);
  assert.deepEqual(portraitSize({ sx: 0, sy: 0, sw: 2250, sh: 3000 }), { width: 600, height: 800 }, 'scaled down');
  assert.deepEqual(portraitSize({ sx: 0, sy: 0, sw: 150, sh: 200 }), { width: 150, height: 200 }, 'never enlarged');
});

test('the computed range becomes one text per test variable, on the rows the certificate prints', () => {
  const computed = {
    process: ['135', '138'], product_type: ['P', 'T'], joint_type: ['BW', 'FW'], material_group: ['FM1', 'FM2'], filler_type: ['S', 'M'],
    thickness: { min: 3, max: 20 }, diameter: { min: 500, max: null }, welding_positions: ['PA'], fillet_welding_positions: ['PA'],
    weld_details: ['ss nb', 'ss mb', 'bs'], single_or_multi_layer: ['sl', 'ml'], notes: ['Branch connections are not covered.'],
  };
  const plate = rangeTexts(computed, { process: '135', joint_type: 'BW', thickness: '10' });
  assert.equal(plate.filler_group, 'FM1, FM2');
  assert.equal(plate.material_group, undefined);
  assert.equal(plate.thickness, '3 – 20');
  assert.equal(plate.diameter, '≥ 500');
  assert.equal(plate.welding_position, 'PA');
  assert.equal(plate.notes, 'Branch connections are not covered.');
  // A butt weld tested by deposited thickness carries the range on that row; 311 groups parent metal.
  const deposit = rangeTexts(computed, { process: '311', joint_type: 'BW', deposit_thickness: '8' });
  assert.equal(deposit.deposit_thickness, '3 – 20');
  assert.equal(deposit.thickness, undefined);
  assert.equal(deposit.material_group, 'FM1, FM2');
  const fillet = rangeTexts({ ...computed, diameter: null }, { process: '135', joint_type: 'fw', deposit_thickness: '8' });
  assert.equal(fillet.thickness, '3 – 20');
  assert.equal('diameter' in fillet, false, 'no row where the limit does not apply');

  assert.deepEqual([spanText({ min: 1.5, max: 3 }), spanText({ min: 3, max: 3 }), spanText({ min: null, max: 2.333 }), spanText(null)], ['1.5 – 3', '3', '≤ 2.33', '']);
});

test('a user override of the range survives recomputation; the rest follows the server', () => {
  const computed = { thickness: '3 – 20', welding_position: 'PA', process: '135, 138' };
  const stored = { thickness: '3 – 12', welding_position: 'PA, PB', process: '135' };
  assert.deepEqual(mergeRange(computed, stored, ['thickness']), { thickness: '3 – 12', welding_position: 'PA', process: '135, 138' });
  // An override the user emptied stays empty, and an override of a key the server does not fill is kept.
  assert.deepEqual(mergeRange(computed, { ...stored, thickness: '', remarks: 'x' }, ['thickness', 'remarks']), { welding_position: 'PA', process: '135, 138', remarks: 'x' });
});

test('a testing variable keeps its other side and disappears when both sides are empty', () => {
  let section = setVariable(null, 'process', 'actual', 'GTAW');
  section = setVariable(section, 'process', 'range', 'GTAW');
  section = setVariable(section, 'position', 'actual', '6G');
  assert.deepEqual(section, { process: { actual: 'GTAW', range: 'GTAW' }, position: { actual: '6G' } });
  section = setVariable(section, 'position', 'actual', '');
  assert.deepEqual(section, { process: { actual: 'GTAW', range: 'GTAW' } });
  assert.deepEqual(setVariable({ backing: 'with' }, 'backing', 'range', 'with/without'), { backing: { actual: 'with', range: 'with/without' } }, 'plain text kept as the actual value');
});

test('qualification dates read as the server reads them, and the last confirmation is the latest date', () => {
  assert.equal(parseQualDate('1.2.2025')?.getMonth(), 1);
  for (const bad of ['31.02.2025', '2025-02-01', '1.2', '', null, ' .1.2025', '1.2.2025.']) assert.equal(parseQualDate(bad), null, String(bad));
  assert.equal(todayText(new Date(2026, 0, 5)), '05.01.2026');
  const entries = [{ date: '01.03.2026' }, 'not an entry', { date: '15.09.2025' }, { date: 'soon' }, { date: '02.03.2026', confirming_body: 'QS' }];
  assert.equal(lastConfirmation(entries, '01.01.2025'), '02.03.2026');
  assert.equal(lastConfirmation([{ date: 'x' }], '01.01.2025'), '01.01.2025');
  assert.equal(lastConfirmation([], 'unknown'), null);
});
