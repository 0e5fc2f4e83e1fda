// Unit conversion of the ASME/AWS forms and the catalogue helpers: run with `node --test` after compiling.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { convertText, convertValue, unitCaption } from './procedures/units';
import { FAMILIES, FAMILY_LIST, convertRecord } from './procedures/procedureForms';
import { flattenGroups, gasComposition } from './catalogues/catalogueData';
import { formatBytes } from './safety/safetyTypes';

test('entered texts convert number by number, ranges and signs kept', () => {
  const cases: [string, Parameters<typeof convertText>[1], boolean, string][] = [
    ['25.4', 'length', true, '1'],
    ['12,7', 'length', true, '0,5'],
    ['2-4', 'length', true, '0.079-0.157'],
    ['0.375', 'length', false, '9.5'],
    ['≥ 100', 'temperature', true, '≥ 212'],
    ['-20 to 150', 'temperature', true, '-4 to 302'],
    ['100-150', 'temperature', true, '212-302'],
    ['-40', 'temperature', false, '-40'],
    ['212', 'temperature', false, '100'],
    ['510', 'stress', true, '73969'],
    ['73969', 'stress', false, '510'],
    ['15', 'flow', true, '31.8'],
    ['1.2', 'heatInput', true, '30.48'],
    ['27', 'energy', true, '20'],
    ['245', 'area', true, '0.3798'],
    ['as required', 'length', true, 'as required'],
    ['1/2', 'angle', true, '1/2'],
    ['200', 'amps', true, '200'],
  ];
  for (const [text, quantity, toImperial, expected] of cases)
    assert.equal(convertText(text, quantity, toImperial), expected, `${text} ${quantity} ${toImperial}`);
  assert.equal(convertValue(50.8, 'length', true), 2);
  assert.equal(convertValue(null, 'length', true), null);
  assert.equal(unitCaption('stress', true), 'psi');
  assert.equal(unitCaption('temperature', false), '°C');
});

test('a PQR converts its coupon, processes, passes and tensile rows, leaving texts and untouched members alone', () => {
  const record = {
    pqr_nr: 'PQR-1',
    base_metals_data: { spec_1: 'SA-516', thickness: '25.4' },
    welding_processes: [{ process: 'GTAW', gas: { shielding_gas: 'Ar', shielding_flow: '10' }, filler_metals: { size: '2.4' } }],
    welding_parameters: [{ pass: '1', diameter: '2.4', amps: '110', travel_speed: '127' }],
    tensile_tests: [{ specimen_no: 'T1', width: '19.05', ultimate_stress: '500', failure_type: 'ductile, base metal' }],
    preheat: { preheat_temp: '100' },
    remarks: '25.4 mm plate',
  };
  const changed = convertRecord(FAMILIES.asme_pqr, record, true);
  assert.deepEqual(Object.keys(changed).sort(), ['base_metals_data', 'preheat', 'tensile_tests', 'welding_parameters', 'welding_processes']);
  assert.deepEqual(changed.base_metals_data, { spec_1: 'SA-516', thickness: '1' });
  assert.deepEqual(changed.welding_processes, [{ process: 'GTAW', gas: { shielding_gas: 'Ar', shielding_flow: '21.2' }, filler_metals: { size: '0.094' } }]);
  assert.deepEqual(changed.welding_parameters, [{ pass: '1', diameter: '0.094', amps: '110', travel_speed: '5' }]);
  assert.deepEqual(changed.tensile_tests, [{ specimen_no: 'T1', width: '0.75', ultimate_stress: '72519', failure_type: 'ductile, base metal' }]);
  assert.deepEqual(changed.preheat, { preheat_temp: '212' });
  // The AWS toughness sections convert their head and their rows.
  const aws = convertRecord(FAMILIES.aws_pqr, { toughness_sections: [{ test_temp: '-20', rows: [{ energy: '27' }] }] }, true);
  assert.deepEqual(aws.toughness_sections, [{ test_temp: '-4', rows: [{ energy: '20' }] }]);
});

test('group tree flattens in order with depth; gas mixtures read largest share first', () => {
  const tree = [
    { group_id: '1', description_en: 'Steels', description_de: 'Stähle', parent_group_id: null, children: [
      { group_id: '1.1', description_en: 'Yield ≤ 275', description_de: 'Streckgrenze ≤ 275', parent_group_id: '1', children: [] }] },
    { group_id: '8', description_en: 'Austenitic', description_de: '', parent_group_id: null, children: [] },
  ];
  assert.deepEqual(flattenGroups(tree, 'de').map((g) => [g.value, g.label, g.depth]), [['1', '1 Stähle', 0], ['1.1', '1.1 Streckgrenze ≤ 275', 1], ['8', '8 Austenitic', 0]]);
  assert.equal(flattenGroups(tree, 'fr')[0].label, '1 Steels');
  assert.equal(gasComposition({ co2_rate: '18', ar_rate: '82', o2_rate: '0', he_rate: '' }), 'Ar 82 % · CO2 18 %');
  assert.equal(gasComposition({ ar_rate: '100' }), 'Ar 100 %');
});

test('backup sizes read in binary units at each boundary', () => {
  assert.deepEqual([0, 1023, 1024, 1536, 1024 * 1024 * 12.34, 1024 ** 3 * 150].map(formatBytes), ['0 B', '1023 B', '1.0 KiB', '1.5 KiB', '12.3 MiB', '150 GiB']);
});

test('every form edits each member once: no column both as text and as list, no row twice in a section', () => {
  for (const family of FAMILY_LIST) {
    const def = FAMILIES[family];
    const top = [def.numberKey, 'rev', 'revision_date', 'titel', 'bezeichnung', ...def.header.map((d) => d.key), ...def.lists];
    assert.equal(new Set(top).size, top.length, `${family}: ${top.join(', ')}`);
    for (const section of def.sections) {
      const fields = section.kind === 'rows' ? section.columns : section.fields;
      assert.ok(fields.every((d) => d && d.key && d.label), `${family} ${section.title}`);
      const keys = fields.map((d) => d.key);
      assert.equal(new Set(keys).size, keys.length, `${family} ${section.title}: ${keys.join(', ')}`);
    }
  }
});
