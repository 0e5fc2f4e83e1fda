// The four ASME IX / AWS D1.1 procedure families as the forms lay them out: which members of the record
// each section edits, under which captions (the same translation keys the printed forms use) and in
// which quantity, so captions and unit conversion follow the document's unit system.
import { convertValue, isConvertible, type Quantity } from './units';

export type Family = 'asme_wps' | 'asme_pqr' | 'aws_wps' | 'aws_pqr';

export interface FieldDef {
  key: string;
  /** Translation key of the caption. */
  label: string;
  unit?: Quantity;
  multiline?: boolean;
}

export type SectionDef =
  /** Members of a JSON object column. */
  | { kind: 'object'; member: string; title: string; fields: FieldDef[]; qw?: string }
  /** One sub-object of each welding process, shown as a column per process. */
  | { kind: 'process'; sub: string; title: string; fields: FieldDef[]; qw?: string }
  /** Rows of a JSON array column. */
  | { kind: 'rows'; member: string; title: string; columns: FieldDef[]; qw?: string }
  /** The AWS toughness sections: each with its own head fields and rows. */
  | { kind: 'toughness'; member: string; title: string; fields: FieldDef[]; columns: FieldDef[] };

export interface FamilyDef {
  family: Family;
  path: string;
  route: string;
  numberKey: 'wps_nr' | 'pqr_nr';
  /** Translation keys of the form's title and standard. */
  title: string;
  standard: string;
  header: FieldDef[];
  /** Column lists edited as comma-separated texts. */
  lists: string[];
  sections: SectionDef[];
  /** Where the sketches' material thickness comes from (member of `base_metals_data`). */
  thicknessKey: string;
  duplicate: boolean;
  signApproved: string;
}

const f = (key: string, label: string, unit?: Quantity): FieldDef => ({ key, label, unit });
const A = 'asme.';

const JOINTS_ASME: FieldDef[] = [
  f('design', A + 'joints.design'), f('type', A + 'joints.type'), f('single_double', A + 'joints.singleDouble'),
  f('root_spacing', A + 'joints.rootSpacing', 'length'), f('root_face', A + 'joints.rootFace', 'length'),
  f('groove_angle', A + 'joints.grooveAngle', 'angle'), f('radius', A + 'joints.radius', 'length'),
  f('backing', A + 'joints.backing'), f('backing_material', A + 'joints.backingMaterial'),
  f('back_gouging', A + 'joints.backGouging'), f('back_gouging_method', A + 'joints.backGougingMethod'), f('other', A + 'other'),
];
const JOINTS_AWS: FieldDef[] = JOINTS_ASME.map((d) => (d.key === 'root_spacing' ? { ...d, label: 'aws.rootOpening' } : d));

const METALS_12 = (keys: [string, string][]): FieldDef[] =>
  keys.flatMap(([key, label]) => [f(`${key}_1`, label), f(`${key}_2`, label)]);

const GAS_ASME: FieldDef[] = [
  f('shielding_gas', A + 'gas.shieldingGas'), f('shielding_mixture', A + 'gas.shieldingMixture', 'percent'), f('shielding_flow', A + 'gas.shieldingFlow', 'flow'),
  f('trailing_gas', A + 'gas.trailingGas'), f('trailing_mixture', A + 'gas.trailingMixture', 'percent'), f('trailing_flow', A + 'gas.trailingFlow', 'flow'),
  f('backing_gas', A + 'gas.backingGas'), f('backing_mixture', A + 'gas.backingMixture', 'percent'), f('backing_flow', A + 'gas.backingFlow', 'flow'),
  f('other', A + 'other'),
];

const PASSES_ASME: FieldDef[] = [
  f('pass', A + 'passes.pass'), f('process', A + 'passes.process'), f('filler_class', A + 'passes.fillerClass'),
  f('diameter', A + 'passes.diameter', 'length'), f('current_polarity', A + 'passes.currentPolarity'), f('amps', A + 'passes.amps', 'amps'),
  f('wire_feed_speed', A + 'passes.wireFeedSpeed', 'wireFeed'), f('energy_power', A + 'passes.energyPower'), f('volts', A + 'passes.volts', 'volts'),
  f('travel_speed', A + 'passes.travelSpeed', 'travel'), f('heat_input', A + 'passes.heatInput', 'heatInput'), f('other', A + 'passes.other'),
];
const PASSES_AWS = PASSES_ASME.filter((d) => d.key !== 'energy_power' && d.key !== 'heat_input');

const PWHT: FieldDef[] = [
  f('temperature', A + 'pwht.temperature', 'temperature'), f('time', A + 'pwht.time'),
  f('heating_rate', A + 'pwht.heatingRate'), f('cooling_rate', A + 'pwht.coolingRate'), f('other', A + 'other'),
];

const TENSILE: FieldDef[] = [
  f('specimen_no', A + 'tests.specimenNo'), f('width', A + 'tests.width', 'length'), f('thickness', A + 'tests.thickness', 'length'),
  f('area', A + 'tests.area', 'area'), f('ultimate_load', A + 'tests.ultimateLoad', 'load'),
  f('ultimate_stress', A + 'tests.ultimateStress', 'stress'), f('failure_type', A + 'tests.failureType'),
];

// Text columns only: the supporting PQRs and referred standards are arrays, edited as lists (`lists`).
const WPS_HEADER: FieldDef[] = [
  f('company_name', A + 'fields.companyName'), f('welding_procedure_name', A + 'fields.weldingProcedureName'),
  f('reference_specification', A + 'fields.referenceSpecification'),
  f('job_reference', A + 'fields.jobReference'), f('client', A + 'fields.client'), f('project', A + 'fields.project'),
  f('location', A + 'fields.location'), { key: 'address', label: A + 'fields.address', multiline: true },
];

const ASME_PROCESS: SectionDef[] = [
  { kind: 'process', sub: 'filler_metals', title: A + 'sections.fillerMetals', qw: 'QW-404', fields: [
    f('sfa', A + 'filler.sfa'), f('aws_class', A + 'filler.awsClass'), f('f_no', A + 'filler.fNo'), f('a_no', A + 'filler.aNo'),
    f('size', A + 'filler.size', 'length'), f('product_form', A + 'filler.productForm'), f('supplemental', A + 'filler.supplemental'),
    f('deposited_thickness_groove', A + 'filler.depositedGroove', 'length'), f('deposited_thickness_fillet', A + 'filler.depositedFillet', 'length'),
    f('electrode_flux_class', A + 'filler.electrodeFlux'), f('flux_type', A + 'filler.fluxType'), f('flux_trade_name', A + 'filler.fluxTradeName'),
    f('consumable_insert', A + 'filler.consumableInsert'), f('other', A + 'other')] },
  { kind: 'process', sub: 'positions', title: A + 'sections.positions', qw: 'QW-405', fields: [
    f('groove', A + 'positions.groove'), f('fillet', A + 'positions.fillet'), f('progression', A + 'positions.progression'), f('other', A + 'other')] },
  { kind: 'process', sub: 'gas', title: A + 'sections.gas', qw: 'QW-408', fields: GAS_ASME },
  { kind: 'process', sub: 'electrical', title: A + 'sections.electrical', qw: 'QW-409', fields: [
    f('current', A + 'electrical.current'), f('polarity', A + 'electrical.polarity'), f('amps', A + 'electrical.amps', 'amps'),
    f('volts', A + 'electrical.volts', 'volts'), f('wire_feed_speed', A + 'electrical.wireFeedSpeed', 'wireFeed'),
    f('pulsing', A + 'electrical.pulsing'), f('heat_input', A + 'electrical.heatInput', 'heatInput'), f('tungsten', A + 'electrical.tungsten'),
    f('transfer_mode', A + 'electrical.transferMode'), f('other', A + 'other')] },
  { kind: 'process', sub: 'technique', title: A + 'sections.technique', qw: 'QW-410', fields: [
    f('string_weave', A + 'technique.stringWeave'), f('orifice_cup_size', A + 'technique.orificeCupSize'), f('cleaning', A + 'technique.cleaning'),
    f('back_gouging', A + 'technique.backGouging'), f('oscillation', A + 'technique.oscillation'), f('ctwd', A + 'technique.ctwd', 'length'),
    f('passes', A + 'technique.passes'), f('electrodes', A + 'technique.electrodes'), f('electrode_spacing', A + 'technique.electrodeSpacing', 'length'),
    f('peening', A + 'technique.peening'), f('travel_speed', A + 'technique.travelSpeed', 'travel'), f('other', A + 'other')] },
];

// The PQR records the variables as welded: fewer rows than the WPS, some under other captions.
const PQR_ROWS: Record<string, { keys: string[]; labels?: Record<string, string> }> = {
  filler_metals: {
    keys: ['sfa', 'aws_class', 'f_no', 'a_no', 'size', 'product_form', 'supplemental', 'electrode_flux_class', 'flux_type', 'flux_trade_name', 'deposited_thickness_groove', 'other'],
    labels: { deposited_thickness_groove: A + 'filler.weldMetalThickness' },
  },
  gas: { keys: GAS_ASME.map((d) => d.key) },
  electrical: {
    keys: ['current', 'polarity', 'amps', 'volts', 'wire_feed_speed', 'pulsing', 'heat_input', 'tungsten', 'transfer_mode', 'other'],
    labels: { amps: A + 'electrical.ampsUsed', volts: A + 'electrical.voltsUsed' },
  },
  technique: { keys: ['travel_speed', 'string_weave', 'oscillation', 'passes', 'electrodes', 'cleaning', 'other'] },
};

const ASME_PQR_PROCESS: SectionDef[] = ASME_PROCESS.map((s) => {
  if (s.kind !== 'process') return s;
  if (s.sub === 'positions')
    return { ...s, title: A + 'sections.position', fields: [f('groove', A + 'positions.grooveTested'), f('progression', A + 'positions.progression'), f('other', A + 'other')] };
  const rows = PQR_ROWS[s.sub];
  const fields = rows.keys.map((key) => {
    const d = s.fields.find((x) => x.key === key)!;
    return rows.labels?.[key] ? { ...d, label: rows.labels[key] } : d;
  });
  return { ...s, fields };
});

const AWS_PROCESS: SectionDef[] = [
  { kind: 'process', sub: 'filler_metals', title: A + 'sections.fillerMetals', fields: [
    f('sfa', 'aws.awsSpecification'), f('aws_class', 'aws.awsClassification'), f('size', A + 'filler.size', 'length'),
    f('product_form', A + 'filler.productForm'), f('other', A + 'other')] },
  { kind: 'process', sub: 'gas', title: 'aws.sections.shielding', fields: [
    f('flux', A + 'gas.flux'), f('shielding_gas', A + 'gas.shieldingGas'), f('shielding_mixture', A + 'gas.shieldingMixture', 'percent'),
    f('electrode_flux_class', A + 'filler.electrodeFlux'), f('shielding_flow', A + 'gas.shieldingFlow', 'flow'),
    f('gas_cup_size', A + 'technique.orificeCupSize'), f('other', A + 'other')] },
  { kind: 'process', sub: 'positions', title: A + 'sections.positions', fields: [
    f('groove', A + 'positions.groove'), f('fillet', A + 'positions.fillet'), f('progression', 'aws.verticalProgression'), f('other', A + 'other')] },
  { kind: 'process', sub: 'electrical', title: A + 'sections.electrical', fields: [
    f('transfer_mode', A + 'electrical.transferMode'), f('current', A + 'electrical.current'), f('polarity', A + 'electrical.polarity'),
    f('tungsten', A + 'electrical.tungsten'), f('other', A + 'other')] },
  { kind: 'process', sub: 'technique', title: A + 'sections.technique', fields: [
    f('string_weave', A + 'technique.stringWeave'), f('passes', A + 'technique.passes'), f('electrodes', 'aws.electrodes'),
    f('electrode_spacing', A + 'technique.electrodeSpacing', 'length'), f('ctwd', A + 'technique.ctwd', 'length'),
    f('peening', A + 'technique.peening'), f('cleaning', A + 'technique.cleaning'), f('other', A + 'other')] },
];

const AWS_PREHEAT: FieldDef[] = [
  f('preheat_temp', A + 'preheat.preheatMin', 'temperature'), f('interpass_temp', 'aws.interpassMin', 'temperature'),
  f('interpass_temp_max', A + 'preheat.interpassMax', 'temperature'), f('other', A + 'other'),
];

/** The welding variables of the AWS forms, the same on the WPS and the PQR. */
const AWS_VARIABLES: SectionDef[] = [
  { kind: 'object', member: 'joints', title: 'aws.sections.jointDesign', fields: JOINTS_AWS },
  { kind: 'object', member: 'base_metals_data', title: A + 'sections.baseMetals', fields: [
    ...METALS_12([['spec', A + 'base.spec'], ['type_grade', A + 'base.typeGrade']]),
    f('thickness_groove', A + 'base.thicknessGroove', 'length'), f('thickness_fillet', A + 'base.thicknessFillet', 'length'),
    f('diameter', A + 'base.diameter', 'length')] },
  ...AWS_PROCESS,
  { kind: 'object', member: 'preheat', title: A + 'sections.preheat', fields: AWS_PREHEAT },
  { kind: 'object', member: 'pwht', title: A + 'sections.pwht', fields: PWHT.slice(0, 4) },
  { kind: 'rows', member: 'welding_parameters', title: 'aws.sections.procedure', columns: PASSES_AWS },
];

export const FAMILIES: Record<Family, FamilyDef> = {
  asme_wps: {
    family: 'asme_wps', path: '/api/asme-wps', route: '/asme-wps', numberKey: 'wps_nr', title: 'asme.wpsTitle', standard: 'asme.wpsStandardRef',
    header: [...WPS_HEADER], lists: ['supporting_pqr', 'referred_standards'], thicknessKey: 'thickness_groove', duplicate: false,
    signApproved: A + 'sign.approved',
    sections: [
      { kind: 'object', member: 'joints', title: A + 'sections.joints', qw: 'QW-402', fields: JOINTS_ASME },
      { kind: 'object', member: 'base_metals_data', title: A + 'sections.baseMetals', qw: 'QW-403', fields: [
        ...METALS_12([['p_no', A + 'base.pNo'], ['group_no', A + 'base.groupNo'], ['spec', A + 'base.spec'], ['type_grade', A + 'base.typeGrade']]),
        f('thickness_groove', A + 'base.thicknessGroove', 'length'), f('thickness_fillet', A + 'base.thicknessFillet', 'length'),
        f('diameter', A + 'base.diameter', 'length'), f('max_pass_thickness', A + 'base.maxPassThickness', 'length')] },
      ...ASME_PROCESS,
      { kind: 'object', member: 'preheat', title: A + 'sections.preheat', qw: 'QW-406', fields: [
        f('preheat_temp', A + 'preheat.preheatMin', 'temperature'), f('interpass_temp_max', A + 'preheat.interpassMax', 'temperature'),
        f('maintenance', A + 'preheat.maintenance'), f('other', A + 'other')] },
      { kind: 'object', member: 'pwht', title: A + 'sections.pwht', qw: 'QW-407', fields: PWHT.map((d) =>
        d.key === 'temperature' ? { ...d, label: A + 'pwht.temperatureRange' } : d.key === 'time' ? { ...d, label: A + 'pwht.timeRange' } : d) },
      { kind: 'rows', member: 'welding_parameters', title: A + 'sections.passes', columns: PASSES_ASME },
    ],
  },
  asme_pqr: {
    family: 'asme_pqr', path: '/api/asme-pqr', route: '/asme-pqr', numberKey: 'pqr_nr', title: 'asme.pqrTitle', standard: 'asme.pqrStandardRef',
    header: [f('organization_name', A + 'fields.organizationName')], lists: [], thicknessKey: 'thickness', duplicate: true,
    signApproved: A + 'sign.certifiedBy',
    sections: [
      { kind: 'object', member: 'joints', title: A + 'sections.joints', qw: 'QW-402', fields: JOINTS_ASME },
      { kind: 'object', member: 'base_metals_data', title: A + 'sections.baseMetals', qw: 'QW-403', fields: [
        ...METALS_12([['spec', A + 'base.spec'], ['type_grade', A + 'base.typeGrade'], ['p_no', A + 'base.pNo'], ['group_no', A + 'base.groupNo']]),
        f('thickness', A + 'base.thickness', 'length'), f('diameter', A + 'base.couponDiameter', 'length'),
        f('max_pass_thickness', A + 'base.maxPassThickness', 'length'), f('other', A + 'other')] },
      ...ASME_PQR_PROCESS,
      { kind: 'object', member: 'preheat', title: A + 'sections.preheat', qw: 'QW-406', fields: [
        f('preheat_temp', A + 'preheat.preheat', 'temperature'), f('interpass_temp', A + 'preheat.interpass', 'temperature'), f('other', A + 'other')] },
      { kind: 'object', member: 'pwht', title: A + 'sections.pwht', qw: 'QW-407', fields: [PWHT[0], PWHT[1], PWHT[4]] },
      { kind: 'rows', member: 'welding_parameters', title: A + 'sections.passes', columns: PASSES_ASME },
      { kind: 'rows', member: 'tensile_tests', title: A + 'sections.tensile', qw: 'QW-150', columns: TENSILE },
      { kind: 'rows', member: 'guided_bend_tests', title: A + 'sections.bend', qw: 'QW-160', columns: [f('type_figure', A + 'tests.typeFigure'), f('result', A + 'tests.result')] },
      { kind: 'rows', member: 'toughness_tests', title: A + 'sections.toughness', qw: 'QW-170', columns: [
        f('specimen_no', A + 'tests.specimenNo'), f('notch_location', A + 'tests.notchLocation'), f('specimen_size', A + 'tests.specimenSize'),
        f('test_temp', A + 'tests.testTemp', 'temperature'), f('impact_values', A + 'tests.impactValues', 'energy'), f('shear_pct', A + 'tests.shear'),
        f('lateral_expansion', A + 'tests.lateralExpansion', 'lateral'), f('drop_weight_break', A + 'tests.dropWeight')] },
      { kind: 'object', member: 'fillet_weld_test', title: A + 'sections.fillet', qw: 'QW-180', fields: [
        f('satisfactory', A + 'tests.satisfactory'), f('penetration', A + 'tests.penetration'), f('macro_results', A + 'tests.macroResults')] },
      { kind: 'object', member: 'other_tests', title: A + 'sections.otherTests', fields: [
        f('type_of_test', A + 'tests.typeOfTest'), f('deposit_analysis', A + 'tests.depositAnalysis'), f('other', A + 'other'),
        f('welder_name', A + 'tests.welderName'), f('clock_no', A + 'tests.clockNo'), f('stamp_no', A + 'tests.stampNo'),
        f('tests_conducted_by', A + 'tests.testsConductedBy'), f('laboratory_test_no', A + 'tests.labTestNo')] },
    ],
  },
  aws_wps: {
    family: 'aws_wps', path: '/api/aws-wps', route: '/aws-wps', numberKey: 'wps_nr', title: 'aws.wpsTitle', standard: 'aws.wpsStandardRef',
    header: [...WPS_HEADER.slice(0, 2), f('qualification_method', 'aws.qualificationMethod'), ...WPS_HEADER.slice(2)],
    lists: ['supporting_pqr'], thicknessKey: 'thickness_groove', duplicate: false, signApproved: 'aws.authorizedBy',
    sections: [
      ...AWS_VARIABLES,
    ],
  },
  aws_pqr: {
    family: 'aws_pqr', path: '/api/aws-pqr', route: '/aws-pqr', numberKey: 'pqr_nr', title: 'aws.pqrTitle', standard: 'aws.pqrStandardRef',
    header: [f('company_name', A + 'fields.companyName')], lists: [], thicknessKey: 'thickness_groove', duplicate: true,
    signApproved: A + 'sign.approved',
    sections: [
      ...AWS_VARIABLES,
      { kind: 'rows', member: 'tensile_tests', title: A + 'sections.tensile', columns: TENSILE },
      { kind: 'rows', member: 'tests', title: 'aws.sections.tests', columns: [
        f('type', 'aws.typeOfTest'), f('specimen_no', A + 'tests.specimenNo'), f('result', A + 'tests.result'), f('remarks', 'common.remarks')] },
      { kind: 'toughness', member: 'toughness_sections', title: A + 'sections.toughness',
        fields: [f('title', 'ui.procedures.sectionTitle'), f('test_temp', A + 'tests.testTemp', 'temperature'), f('specimen_size', A + 'tests.specimenSize'), f('average', 'aws.average', 'energy')],
        columns: [f('specimen_no', A + 'tests.specimenNo'), f('notch_location', A + 'tests.notchLocation'), f('energy', 'aws.energy', 'energy'),
          f('shear_pct', A + 'tests.shear'), f('lateral_expansion', A + 'tests.lateralExpansion', 'lateral')] },
      { kind: 'object', member: 'certification', title: A + 'sections.certification', fields: [
        f('welder_name', A + 'tests.welderName'), f('clock_no', A + 'tests.clockNo'), f('stamp_no', A + 'tests.stampNo'),
        f('tests_conducted_by', A + 'tests.testsConductedBy'), f('laboratory_test_no', A + 'tests.labTestNo'), f('per', 'aws.per'),
        f('signed_by', 'aws.signedBy'), f('title', 'aws.signerTitle'), f('date', 'common.date')] },
    ],
  },
};

export const FAMILY_LIST: Family[] = ['asme_wps', 'asme_pqr', 'aws_wps', 'aws_pqr'];

export function familyOfRoute(route: string): FamilyDef | undefined {
  return FAMILY_LIST.map((k) => FAMILIES[k]).find((d) => d.route === route);
}

type Rec = Record<string, unknown>;
const asObject = (v: unknown): Rec => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : {});
const asRows = (v: unknown): Rec[] => (Array.isArray(v) ? (v as Rec[]) : []);

function convertFields(object: Rec, fields: FieldDef[], toImperial: boolean): Rec {
  const out = { ...object };
  for (const d of fields) if (isConvertible(d.unit) && d.key in out) out[d.key] = convertValue(out[d.key], d.unit, toImperial);
  return out;
}

/**
 * The record's members with every value that has a convertible quantity converted to the other unit
 * system; only members that change are returned, so a save sends just those.
 */
export function convertRecord(def: FamilyDef, record: Rec, toImperial: boolean): Rec {
  const out: Rec = {};
  const processes = asRows(record.welding_processes);
  let processesOut = processes;
  for (const s of def.sections) {
    if (s.kind === 'object' && record[s.member]) out[s.member] = convertFields(asObject(record[s.member]), s.fields, toImperial);
    else if (s.kind === 'rows' && Array.isArray(record[s.member])) out[s.member] = asRows(record[s.member]).map((r) => convertFields(r, s.columns, toImperial));
    else if (s.kind === 'toughness' && Array.isArray(record[s.member]))
      out[s.member] = asRows(record[s.member]).map((sec) => ({ ...convertFields(sec, s.fields, toImperial), rows: asRows(sec.rows).map((r) => convertFields(r, s.columns, toImperial)) }));
    else if (s.kind === 'process' && processes.length)
      processesOut = processesOut.map((p) => (p[s.sub] ? { ...p, [s.sub]: convertFields(asObject(p[s.sub]), s.fields, toImperial) } : p));
  }
  if (processes.length) out.welding_processes = processesOut;
  for (const key of Object.keys(out)) if (JSON.stringify(out[key]) === JSON.stringify(record[key])) delete out[key];
  return out;
}
