import { useEffect, useMemo, useState } from 'react';
import {
  Alert, Badge, Button, Group, Modal, Paper, ScrollArea, Select, Stack, Table, Tabs, Text, TextInput, Title,
} from '@mantine/core';
import { useHotkeys } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useLocation, useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import type { Item, JointDesignConfig, Status, WeldSequenceConfig } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { errorText, fieldError, notifyError, notifySuccess } from '../ui/errors';
import { StatusBadge } from '../ui/StatusBadge';
import { useUnsavedGuard } from '../ui/useUnsavedGuard';
import { JointSketchEditor } from '../sketches/JointSketchEditor';
import { WeldSequenceEditor } from '../sketches/WeldSequenceEditor';
import { withDocumentThickness } from '../sketches/jointParams';
import { useRecordDraft } from '../documents/editorState';
import { EditorContext, Field, ListField, LogoField, textOf } from '../documents/fields';
import { ItemTable } from '../documents/ItemTable';
import { PdfActions } from '../documents/PdfActions';
import { Section } from '../documents/Section';
import { STATUS_STEPS } from '../documents/WpsEditor';
import { CataloguePicker } from '../catalogues/CataloguePicker';
import type { BaseMetal, FillerMetal, ShieldingGas } from '../api/types';
import { entryLabel } from '../catalogues/catalogueData';
import { FAMILIES, convertRecord, familyOfRoute, type FamilyDef, type FieldDef, type SectionDef } from './procedureForms';
import { convertText, unitCaption } from './units';

const READ_ONLY_KEYS = ['id', 'status', 'created_at', 'updated_at', 'created_by'];
type Rec = Record<string, unknown>;
const asObject = (v: unknown): Rec => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : {});
const asRows = (v: unknown): Rec[] => (Array.isArray(v) ? (v as Rec[]) : []);

function useCaption(imperial: boolean) {
  const { t } = useTranslation();
  return (d: FieldDef) => {
    const unit = unitCaption(d.unit, imperial);
    return unit ? `${t(d.label)} (${unit})` : t(d.label);
  };
}

/** The members of one JSON object column as a grid of inputs. */
function ObjectSection({ def, value, onChange, readOnly, imperial, error, extra }: {
  def: Extract<SectionDef, { kind: 'object' }>; value: unknown; onChange: (v: Rec) => void; readOnly: boolean; imperial: boolean; error: unknown;
  extra?: React.ReactNode;
}) {
  const { t } = useTranslation();
  const caption = useCaption(imperial);
  const object = asObject(value);
  return (
    <Section title={`${t(def.title)}${def.qw ? ` · ${def.qw}` : ''}`} id={def.member}>
      {def.fields.map((d, i) => {
        const metal = d.key.match(/_(1|2)$/)?.[1];
        const label = metal ? `${caption(d)} · ${t(`asme.metal${metal}`)}` : caption(d);
        return (
          <TextInput key={`${d.key}-${i}`} size="xs" label={label} value={textOf(object[d.key])} readOnly={readOnly}
            error={fieldError(error, `${def.member}.${d.key}`)} data-field={`${def.member}.${d.key}`}
            onChange={(e) => onChange({ ...object, [d.key]: e.currentTarget.value })} />
        );
      })}
      {extra}
    </Section>
  );
}

/** One sub-object of every welding process, a column per process. */
function ProcessSection({ def, processes, onChange, readOnly, imperial }: {
  def: Extract<SectionDef, { kind: 'process' }>; processes: Rec[]; onChange: (rows: Rec[]) => void; readOnly: boolean; imperial: boolean;
}) {
  const { t } = useTranslation();
  const caption = useCaption(imperial);
  const set = (index: number, key: string, text: string) =>
    onChange(processes.map((p, i) => (i === index ? { ...p, [def.sub]: { ...asObject(p[def.sub]), [key]: text } } : p)));
  return (
    <Section title={`${t(def.title)}${def.qw ? ` · ${def.qw}` : ''}`} cols={0} id={`process-${def.sub}`}>
      {processes.length === 0 ? <Text size="xs" c="dimmed">{t('ui.procedures.noProcess')}</Text> : (
        <ScrollArea type="auto" offsetScrollbars>
          <Table withTableBorder withColumnBorders verticalSpacing={2} horizontalSpacing={4} data-testid={`process-${def.sub}`}>
            <Table.Thead>
              <Table.Tr>
                <Table.Th w={260}><Text size="xs" fw={600}>{t('asme.variable')}</Text></Table.Th>
                {processes.map((p, i) => (
                  <Table.Th key={i} style={{ minWidth: 170 }}>
                    <Text size="xs" fw={600}>{t('asme.process')} {i + 1}{textOf(p.process) && `: ${textOf(p.process)}`}</Text>
                  </Table.Th>
                ))}
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {def.fields.map((d) => (
                <Table.Tr key={d.key}>
                  <Table.Td><Text size="xs">{caption(d)}</Text></Table.Td>
                  {processes.map((p, i) => (
                    <Table.Td key={i}>
                      <TextInput size="xs" value={textOf(asObject(p[def.sub])[d.key])} readOnly={readOnly}
                        aria-label={`${caption(d)} ${i + 1}`} data-cell={`${def.sub}.${d.key}`}
                        onChange={(e) => set(i, d.key, e.currentTarget.value)} />
                    </Table.Td>
                  ))}
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </ScrollArea>
      )}
    </Section>
  );
}

function rowsColumns(columns: FieldDef[], caption: (d: FieldDef) => string) {
  return columns.map((d) => ({ key: d.key, label: caption(d), width: d.key === 'other' || d.key === 'remarks' || d.key === 'failure_type' ? 160 : 90 }));
}

/** The AWS toughness sections: each with its test temperature, specimen size, rows and average. */
function ToughnessSections({ def, value, onChange, readOnly, imperial, error }: {
  def: Extract<SectionDef, { kind: 'toughness' }>; value: unknown; onChange: (v: Rec[]) => void; readOnly: boolean; imperial: boolean; error: unknown;
}) {
  const { t } = useTranslation();
  const caption = useCaption(imperial);
  const sections = asRows(value);
  const set = (index: number, patch: Rec) => onChange(sections.map((s, i) => (i === index ? { ...s, ...patch } : s)));
  return (
    <Section title={t(def.title)} cols={0} id={def.member}>
      <Stack gap="sm">
        {sections.map((s, index) => (
          <Paper key={index} withBorder p="xs" data-testid="toughness-section">
            <Group gap="sm" align="flex-end" mb={6}>
              {def.fields.map((d) => (
                <TextInput key={d.key} size="xs" label={caption(d)} value={textOf(s[d.key])} readOnly={readOnly}
                  onChange={(e) => set(index, { [d.key]: e.currentTarget.value })} />
              ))}
              {!readOnly && <Button size="compact-xs" variant="subtle" color="red" onClick={() => onChange(sections.filter((_, i) => i !== index))}>{t('ui.procedures.removeSection')}</Button>}
            </Group>
            <ItemTable columns={rowsColumns(def.columns, caption)} rows={asRows(s.rows) as Item[]} onChange={(rows) => set(index, { rows })}
              readOnly={readOnly} error={error} errorPrefix={`${def.member}.${index}.rows`} newRow={() => ({})} testId={`toughness-${index}`} />
          </Paper>
        ))}
        {!readOnly && (
          <Group><Button size="compact-xs" variant="light" onClick={() => onChange([...sections, { rows: [] }])} data-testid="toughness-add">{t('ui.procedures.addSection')}</Button></Group>
        )}
      </Stack>
    </Section>
  );
}

function newRecord(def: FamilyDef, number: string, folder: number | null): Rec {
  return { [def.numberKey]: number, rev: '0', folder_id: folder, unit_system: null, welding_processes: [{ process: '', type: '' }] };
}

/** One editor per document: moving to another document or family starts from that record, not the last one's edits. */
export default function ProcedureEditorRoute() {
  const location = useLocation();
  const { id } = useParams();
  return <ProcedureEditor key={`${location.pathname.split('/')[1]}:${id}`} />;
}

function ProcedureEditor() {
  const location = useLocation();
  const def = familyOfRoute(`/${location.pathname.split('/')[1]}`) ?? FAMILIES.asme_wps;
  const { id: idParam } = useParams();
  const [search] = useSearchParams();
  const isNew = idParam === 'new';
  const id = isNew ? null : Number(idParam);
  const { t } = useTranslation();
  const { can } = useAuth();
  const navigate = useNavigate();
  const client = useQueryClient();
  const draft = useRecordDraft(null);
  const guard = useUnsavedGuard(draft.dirty);
  const [error, setError] = useState<unknown>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [pendingUnits, setPendingUnits] = useState<string | null | undefined>(undefined);

  const record = useQuery({ queryKey: [def.family, id], queryFn: () => api.get<Rec>(`${def.path}/${id}`), enabled: id !== null });
  const next = useQuery({
    queryKey: ['next-number', def.family],
    queryFn: () => api.get<{ next_nr: string }>(`/api/settings/${def.family.replace('_', '-')}-numbering/next`),
    enabled: isNew, staleTime: 0,
  });
  const companyUnits = useQuery({ queryKey: ['units'], queryFn: () => api.get<{ unit_system: string }>('/api/settings/units'), staleTime: 60_000 });

  useEffect(() => { if (record.data) draft.load(record.data); }, [record.data, draft.load]);
  useEffect(() => {
    if (isNew && next.data && draft.original === null) {
      const folder = search.get('folder');
      draft.load(newRecord(def, next.data.next_nr, folder ? Number(folder) : null));
    }
  }, [isNew, next.data, draft.original, draft.load, search, def]);

  const values = draft.values;
  const number = textOf(values[def.numberKey]);
  const readOnly = isNew ? !can('documents.create') : !can('documents.edit');
  const effectiveUnits = (u: unknown) => (textOf(u) || companyUnits.data?.unit_system || 'metric');
  const imperial = effectiveUnits(values.unit_system) === 'imperial';
  const bm = asObject(values.base_metals_data);
  // The joint engine draws in millimetres: an inch document hands it its thickness converted.
  const sketchThickness = imperial ? convertText(textOf(bm[def.thicknessKey]), 'length', false) : textOf(bm[def.thicknessKey]);

  const save = useMutation({
    mutationFn: async (status?: Status) => {
      const joint = withDocumentThickness(values.joint_design_config as JointDesignConfig | null, sketchThickness);
      if (isNew) {
        const body = Object.fromEntries(Object.entries(values).filter(([k]) => !READ_ONLY_KEYS.includes(k)));
        body.joint_design_config = joint;
        return api.post<Rec>(def.path, body);
      }
      const body: Rec = {};
      for (const key of draft.changes) if (!READ_ONLY_KEYS.includes(key)) body[key] = values[key];
      if (JSON.stringify(joint) !== JSON.stringify(draft.original?.joint_design_config ?? null)) body.joint_design_config = joint;
      if (status) body.status = status;
      return api.put<Rec>(`${def.path}/${id}`, body);
    },
    onSuccess: (saved) => {
      setError(null);
      draft.load(saved);
      client.setQueryData([def.family, saved.id], saved);
      void client.invalidateQueries({ queryKey: ['documents'] });
      void client.invalidateQueries({ queryKey: ['stats'] });
      notifySuccess(t('ui.editor.saved'));
      if (isNew) {
        guard.release();
        navigate(`${def.route}/${saved.id}`, { replace: true });
      }
    },
    onError: (e) => { setError(e); notifyError(e, t('ui.editor.saveFailed')); },
  });
  const duplicate = useMutation({
    mutationFn: () => api.post<Rec>(`${def.path}/${id}/duplicate`, {}),
    onSuccess: (copy) => {
      void client.invalidateQueries({ queryKey: ['documents'] });
      notifySuccess(t('ui.editor.duplicated', { number: textOf(copy[def.numberKey]) }));
      guard.release();
      navigate(`${def.route}/${copy.id}`);
    },
    onError: (e) => notifyError(e),
  });
  const remove = useMutation({
    mutationFn: () => api.del(`${def.path}/${id}`),
    onSuccess: () => {
      draft.load({});
      void client.invalidateQueries({ queryKey: ['documents'] });
      guard.release();
      navigate('/documents');
    },
    onError: (e) => notifyError(e),
  });

  const canSave = !readOnly && (isNew || draft.dirty) && !save.isPending;
  useHotkeys([['mod+S', () => canSave && save.mutate(undefined)]], []);
  const editor = useMemo(() => ({ values, set: draft.set, error, readOnly, optionsPrefix: `${def.family}.` }), [values, draft.set, error, readOnly, def.family]);
  const caption = useCaption(imperial);

  if (record.isError) return <Alert color="red">{errorText(record.error)}</Alert>;
  if (draft.original === null) return <Text c="dimmed">{t('ui.common.loading')}</Text>;
  const status = (values.status as Status | undefined) ?? 'draft';
  const processes = asRows(values.welding_processes);

  function changeUnits(next: string | null) {
    const from = effectiveUnits(values.unit_system);
    const to = effectiveUnits(next);
    if (from === to) draft.set('unit_system', next);
    else setPendingUnits(next);
  }
  function applyUnits(convert: boolean) {
    const next = pendingUnits ?? null;
    if (convert) {
      const changed = convertRecord(def, values, effectiveUnits(next) === 'imperial');
      for (const [key, value] of Object.entries(changed)) draft.set(key, value);
    }
    draft.set('unit_system', next);
    setPendingUnits(undefined);
  }

  const pickers = (member: string) => {
    if (readOnly) return undefined;
    if (member === 'base_metals_data') {
      return (
        <Group gap={4} align="flex-end" style={{ gridColumn: 'span 2' }}>
          {[1, 2].map((n) => (
            <CataloguePicker key={n} kind="materials" testId={`pick-base-metal-${n}`}
              label={`${t(`asme.metal${n}`)}: ${t('ui.catalogues.fromCatalogue')}`}
              onPick={(entry) => {
                const m = entry as BaseMetal;
                draft.set('base_metals_data', { ...bm, [`spec_${n}`]: m.reference || textOf(bm[`spec_${n}`]), [`type_grade_${n}`]: entryLabel('materials', m) });
              }} />
          ))}
        </Group>
      );
    }
    return undefined;
  };
  const setProcessMember = (index: number, sub: string, patch: Rec) =>
    draft.set('welding_processes', processes.map((p, i) => (i === index ? { ...p, [sub]: { ...asObject(p[sub]), ...patch } } : p)));

  const renderSection = (s: SectionDef, i: number) => {
    if (s.kind === 'object')
      return <ObjectSection key={i} def={s} value={values[s.member]} onChange={(v) => draft.set(s.member, v)} readOnly={readOnly} imperial={imperial} error={error} extra={pickers(s.member)} />;
    if (s.kind === 'process')
      return <ProcessSection key={i} def={s} processes={processes} onChange={(rows) => draft.set('welding_processes', rows)} readOnly={readOnly} imperial={imperial} />;
    if (s.kind === 'toughness')
      return <ToughnessSections key={i} def={s} value={values[s.member]} onChange={(v) => draft.set(s.member, v)} readOnly={readOnly} imperial={imperial} error={error} />;
    return (
      <Section key={i} title={`${t(s.title)}${s.qw ? ` · ${s.qw}` : ''}`} cols={0} id={s.member}>
        <ItemTable columns={rowsColumns(s.columns, caption)} rows={asRows(values[s.member]) as Item[]} onChange={(rows) => draft.set(s.member, rows)}
          readOnly={readOnly} error={error} errorPrefix={s.member} testId={s.member.replace(/_/g, '-')}
          newRow={() => (s.member === 'welding_parameters' ? { pass: String(asRows(values[s.member]).length + 1), process: textOf(processes[0]?.process) } : {})} />
      </Section>
    );
  };

  return (
    <EditorContext.Provider value={editor}>
      {guard.dialog}
      <Stack gap="sm" pb="xl">
        <Paper withBorder p="sm" pos="sticky" top={52} style={{ zIndex: 5 }}>
          <Group justify="space-between" wrap="wrap" gap="xs">
            <Group gap="sm">
              <Title order={3} maw={480} style={{ overflowWrap: 'anywhere' }} data-testid="editor-title">{number || t('ui.editor.noNumber')}</Title>
              <Badge variant="outline">{t(`ui.kinds.${def.family}`)}</Badge>
              {!isNew && <StatusBadge status={status} />}
              {draft.dirty && <Badge color="orange" variant="dot">{t('ui.editor.unsaved')}</Badge>}
            </Group>
            <Group gap="xs">
              {/* Save first, so it stays on the first line when long captions wrap the bar. */}
              {!readOnly && (
                <Button size="xs" onClick={() => save.mutate(undefined)} disabled={!canSave} loading={save.isPending && save.variables === undefined} data-testid="save">
                  {t('ui.common.save')} (Ctrl+S)
                </Button>
              )}
              {!isNew && STATUS_STEPS.filter((s) => s.status !== status && can(s.permission)).map((s) => (
                <Button key={s.status} size="xs" variant="light" onClick={() => save.mutate(s.status)} loading={save.isPending && save.variables === s.status} data-testid={`status-${s.status}`}>
                  {t('ui.editor.setStatus', { status: t(`app.status.${s.status}`) })}
                </Button>
              ))}
              {!isNew && def.duplicate && can('documents.create') && (
                <Button size="xs" variant="default" disabled={draft.dirty} onClick={() => duplicate.mutate()} loading={duplicate.isPending} data-testid="duplicate">{t('ui.editor.duplicate')}</Button>
              )}
              {!isNew && <PdfActions path={`${def.path}/${id}/pdf`} fallbackName={`${def.family.toUpperCase()}_${number || id}`} disabled={draft.dirty} />}
              {!isNew && can('documents.delete') && (
                <Button size="xs" variant="subtle" color="red" onClick={() => setConfirmDelete(true)}>{t('ui.common.delete')}</Button>
              )}
            </Group>
          </Group>
          <Text size="xs" c="dimmed" mt={2}>{t(def.title)} · {t(def.standard)}</Text>
          {readOnly && <Alert color="gray" mt="xs" py={6} data-testid="read-only">{t('ui.editor.readOnly')}</Alert>}
          {draft.dirty && !isNew && <Text size="xs" c="dimmed" mt={4}>{t('ui.editor.pdfNeedsSave')}</Text>}
        </Paper>

        <Section title={t('asme.sections.general')}>
          <TextInput size="xs" label={t(`asme.fields.${def.numberKey === 'wps_nr' ? 'wpsNr' : 'pqrNr'}`)} value={number} required readOnly={readOnly}
            error={fieldError(error, def.numberKey)} data-field={def.numberKey} onChange={(e) => draft.set(def.numberKey, e.currentTarget.value)} />
          <Field name="rev" label={t('asme.fields.revision')} options={false} />
          <Field name="revision_date" label={t('wpqr.fields.revision_date')} options={false} />
          <Select size="xs" label={t('ui.editor.units')} value={textOf(values.unit_system) || ''} allowDeselect={false} disabled={readOnly}
            data={[{ value: '', label: `${t('ui.editor.companyDefault')} (${companyUnits.data?.unit_system === 'imperial' ? 'inch / °F' : 'mm / °C'})` }, { value: 'metric', label: 'mm / °C' }, { value: 'imperial', label: 'inch / °F' }]}
            onChange={(v) => changeUnits(v ? v : null)} data-testid="unit-system" />
          <Field name="titel" label={t('doc.fields.titel')} />
          <Field name="bezeichnung" label={t('asme.fields.designation')} />
          {def.header.map((d) => <Field key={d.key} name={d.key} label={t(d.label)} multiline={d.multiline} />)}
          {def.lists.map((key) => <ListField key={key} name={key} label={t(key === 'supporting_pqr' ? 'asme.fields.supportingPqr' : 'asme.fields.referredStandards')} />)}
          <LogoField label={t('ui.editor.documentLogo')} hint={t('ui.editor.logoFallback')} />
        </Section>

        <Section title={t('ui.procedures.processes')} cols={0} id="processes">
          <ItemTable
            columns={[{ key: 'process', label: t('asme.process'), width: 160, options: ['SMAW', 'GTAW', 'GMAW', 'FCAW', 'SAW', 'PAW', 'ESW', 'EGW'] },
              { key: 'type', label: t('ui.procedures.processType'), width: 200, options: ['Manual', 'Semi-automatic', 'Machine', 'Automatic'] }]}
            rows={processes as Item[]} onChange={(rows) => draft.set('welding_processes', rows)} readOnly={readOnly} error={error}
            errorPrefix="welding_processes" newRow={() => ({ process: '', type: '' })} testId="processes" addLabel={t('ui.procedures.addProcess')}
          />
          {!readOnly && processes.length > 0 && (
            <Group mt={6} gap={4}>
              {processes.map((_, i) => (
                <Group key={i} gap={4}>
                  <CataloguePicker kind="fillers" testId={`pick-filler-${i + 1}`} label={`${t('asme.process')} ${i + 1}: ${t('ui.catalogues.fillers')} …`}
                    onPick={(entry) => {
                      const fm = entry as FillerMetal;
                      // The brand goes to "other" unless the user already wrote something there.
                      const current = asObject(processes[i]?.filler_metals);
                      setProcessMember(i, 'filler_metals', { aws_class: fm.name || fm.trade_name, other: textOf(current.other) || [fm.manufacturer, fm.trade_name].filter(Boolean).join(' ') });
                    }} />
                  <CataloguePicker kind="gases" testId={`pick-gas-${i + 1}`} label={`${t('asme.process')} ${i + 1}: ${t('ui.catalogues.gases')} …`}
                    onPick={(entry) => {
                      const g = entry as ShieldingGas;
                      setProcessMember(i, 'gas', { shielding_gas: entryLabel('gases', g), shielding_mixture: [g.ar_rate && `Ar ${g.ar_rate}`, g.co2_rate && `CO2 ${g.co2_rate}`, g.o2_rate && `O2 ${g.o2_rate}`, g.he_rate && `He ${g.he_rate}`].filter(Boolean).join(' / ') });
                    }} />
                </Group>
              ))}
            </Group>
          )}
        </Section>

        {def.sections.slice(0, 1).map(renderSection)}

        <Section title={t('doc.sections.skizze')} cols={0} id="sketch">
          <Tabs defaultValue="joint" keepMounted={false}>
            <Tabs.List mb="sm">
              <Tabs.Tab value="joint">{t('ui.sketch.joint')}</Tabs.Tab>
              <Tabs.Tab value="sequence" data-testid="tab-sequence">{t('asme.sections.sequence')}</Tabs.Tab>
            </Tabs.List>
            <Tabs.Panel value="joint">
              {imperial && <Text size="xs" c="dimmed" mb={4}>{t('ui.procedures.sketchInMm')}</Text>}
              <JointSketchEditor config={values.joint_design_config as JointDesignConfig | null} onChange={(c) => draft.set('joint_design_config', c)}
                readOnly={readOnly} thickness={sketchThickness} />
            </Tabs.Panel>
            <Tabs.Panel value="sequence">
              <WeldSequenceEditor sequence={values.weld_sequence_config as WeldSequenceConfig | null} onChange={(c) => draft.set('weld_sequence_config', c)}
                joint={values.joint_design_config as JointDesignConfig | null} thickness={sketchThickness} readOnly={readOnly} />
            </Tabs.Panel>
          </Tabs>
        </Section>

        {def.sections.slice(1).map((s, i) => renderSection(s, i + 1))}

        {def.family === 'asme_pqr' && (
          <Section title={t('asme.sections.comments')} cols={1}><Field name="comments" label={t('asme.sections.comments')} multiline /></Section>
        )}
        <Section title={t('asme.sections.remarks')} cols={1}><Field name="remarks" label={t('asme.sections.remarks')} multiline /></Section>

        <Section title={t('asme.sections.signatures')} cols={6}>
          {([['prepared', 'asme.sign.prepared'], ['reviewed', 'asme.sign.reviewed'], ['approved', def.signApproved]] as const).map(([step, label]) => (
            <SignPair key={step} step={step} caption={t(label)} />
          ))}
        </Section>
      </Stack>

      <Modal opened={pendingUnits !== undefined} onClose={() => setPendingUnits(undefined)} title={t('ui.procedures.unitsTitle')}>
        <Text mb="md" size="sm">{t('ui.procedures.unitsText', { units: effectiveUnits(pendingUnits) === 'imperial' ? 'inch / °F' : 'mm / °C' })}</Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={() => applyUnits(false)} data-testid="units-keep">{t('ui.procedures.unitsKeep')}</Button>
          <Button onClick={() => applyUnits(true)} data-testid="units-convert">{t('ui.procedures.unitsConvert')}</Button>
        </Group>
      </Modal>
      <Modal opened={confirmDelete} onClose={() => setConfirmDelete(false)} title={t('ui.editor.deleteTitle')}>
        <Text mb="md">{t('ui.editor.deleteText', { number })}</Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={() => setConfirmDelete(false)}>{t('ui.common.cancel')}</Button>
          <Button color="red" onClick={() => remove.mutate()} loading={remove.isPending}>{t('ui.common.delete')}</Button>
        </Group>
      </Modal>
    </EditorContext.Provider>
  );
}

function SignPair({ step, caption }: { step: string; caption: string }) {
  const { t } = useTranslation();
  return (
    <>
      <Field name={`datum_${step}`} label={`${caption}: ${t('common.date')}`} options={false} />
      <Field name={`unterschrift_${step}`} label={`${caption}: ${t('common.name')}`} />
    </>
  );
}

