import { useEffect, useState } from 'react';
import { ActionIcon, Alert, Badge, Button, Checkbox, Group, Modal, Paper, Select, SimpleGrid, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useHotkeys } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate, useParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import { useAuth } from '../auth/AuthContext';
import { useRecordDraft } from '../documents/editorState';
import { ListInput, textOf } from '../documents/fields';
import { PdfActions } from '../documents/PdfActions';
import { Section } from '../documents/Section';
import { fieldError, notifyError, notifySuccess } from '../ui/errors';
import { useUnsavedGuard } from '../ui/useUnsavedGuard';
import { CERTIFICATION_KEYS, RESULT_KEYS, WOPQ_VARIABLES, WPQ_VARIABLES, setVariable, type VariableValue } from './performance';
import { EditorHead } from './EditorHead';
import type { Welder } from './welderTypes';

const READ_ONLY = ['id', 'created_at', 'updated_at', 'created_by'];
const STATUSES = ['active', 'expired', 'revoked'];

function objectOf(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function VariablesTable({ name, keys, values, set, readOnly }: {
  name: string; keys: string[]; values: Record<string, unknown>; set: (v: Record<string, VariableValue>) => void; readOnly: boolean;
}) {
  const { t } = useTranslation();
  const section = objectOf(values[name]);
  const cell = (key: string, side: 'actual' | 'range') => {
    const entry = section[key];
    return entry && typeof entry === 'object' ? textOf((entry as VariableValue)[side]) : side === 'actual' ? textOf(entry) : '';
  };
  return (
    <Table withTableBorder verticalSpacing={3} data-testid={`variables-${name}`}>
      <Table.Thead>
        <Table.Tr><Table.Th>{t('asme_wpq.columns.variable')}</Table.Th><Table.Th>{t('asme_wpq.columns.actual')}</Table.Th><Table.Th>{t('asme_wpq.columns.range')}</Table.Th></Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {keys.map((key) => (
          <Table.Tr key={key}>
            <Table.Td w="30%"><Text size="sm">{t(`asme_wpq.variables.${key}`)}</Text></Table.Td>
            {(['actual', 'range'] as const).map((side) => (
              <Table.Td key={side}>
                <TextInput size="xs" value={cell(key, side)} readOnly={readOnly} aria-label={`${t(`asme_wpq.variables.${key}`)} – ${t(`asme_wpq.columns.${side}`)}`}
                  onChange={(e) => set(setVariable(section, key, side, e.currentTarget.value))} data-cell={`${name}.${key}.${side}`} />
              </Table.Td>
            ))}
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}

export default function AsmePerformanceEditor({ kind }: { kind: 'wpq' | 'wopq' }) {
  const { welderId: welderParam, id: idParam } = useParams();
  const welderId = Number(welderParam);
  const isNew = idParam === 'new';
  const id = isNew ? null : Number(idParam);
  const base = `/api/asme-${kind}`;
  const { t } = useTranslation();
  const { can } = useAuth();
  const navigate = useNavigate();
  const client = useQueryClient();
  const draft = useRecordDraft(isNew ? { welder_id: welderId, status: 'active', is_test_coupon: true, is_production_weld: false } : null);
  const guard = useUnsavedGuard(draft.dirty);
  const [error, setError] = useState<unknown>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const welder = useQuery({ queryKey: ['welder', welderId], queryFn: () => api.get<Welder>(`/api/welders/${welderId}`) });
  const record = useQuery({ queryKey: ['asme-perf-record', kind, id], queryFn: () => api.get<Record<string, unknown>>(`${base}/${id}`), enabled: id !== null });
  useEffect(() => { if (record.data) draft.load(record.data); }, [record.data, draft.load]);
  const values = draft.values;
  const readOnly = isNew ? !can('qualifications.create') : !can('qualifications.edit');

  const save = useMutation({
    mutationFn: async () => {
      const body: Record<string, unknown> = {};
      for (const key of isNew ? Object.keys(values) : draft.changes) if (!READ_ONLY.includes(key)) body[key] = values[key];
      return isNew ? api.post<Record<string, unknown>>(base, body) : api.put<Record<string, unknown>>(`${base}/${id}`, body);
    },
    onSuccess: (saved) => {
      setError(null);
      draft.load(saved);
      client.setQueryData(['asme-perf-record', kind, saved.id], saved);
      void client.invalidateQueries({ queryKey: ['asme-perf', kind, welderId] });
      notifySuccess(t('ui.editor.saved'));
      if (isNew) { guard.release(); navigate(`/welders/${welderId}/${kind}/${String(saved.id)}`, { replace: true }); }
    },
    onError: (e) => { setError(e); notifyError(e, t('ui.editor.saveFailed')); },
  });
  const remove = useMutation({
    mutationFn: () => api.del(`${base}/${id}`),
    onSuccess: () => { void client.invalidateQueries({ queryKey: ['asme-perf', kind, welderId] }); guard.release(); navigate(`/welders/${welderId}`); },
    onError: (e) => notifyError(e),
  });
  useHotkeys([['mod+S', () => { if (!readOnly && draft.dirty) save.mutate(); }]], []);
  if (!isNew && !record.data) return record.isError ? <Alert color="red">{String(record.error)}</Alert> : null;

  const text = (name: string, label: string) => (
    <TextInput key={name} size="xs" label={label} value={textOf(values[name])} readOnly={readOnly} error={fieldError(error, name)} data-field={name} onChange={(e) => draft.set(name, e.currentTarget.value)} />
  );
  const list = (name: string, label: string) => (
    <ListInput key={name} label={label} value={values[name]} readOnly={readOnly} onChange={(v) => draft.set(name, v)} error={fieldError(error, name)} data-field={name} />
  );
  const bool = (name: string, label: string) => (
    <Checkbox key={name} mt="lg" label={label} checked={values[name] === true} disabled={readOnly} onChange={(e) => draft.set(name, e.currentTarget.checked)} data-field={name} />
  );
  const sub = (name: string) => objectOf(values[name]);
  const setSub = (name: string, key: string, value: string) => {
    const next = { ...sub(name), [key]: value };
    if (value === '') delete next[key];
    draft.set(name, next);
  };
  const extensions = Array.isArray(values.validity_extensions) ? (values.validity_extensions as Record<string, unknown>[]) : [];
  const setExtensions = (rows: Record<string, unknown>[]) => draft.set('validity_extensions', rows);
  const number = textOf(values.certificate_number);

  return (
    <Stack gap="md" maw={1280}>
      {guard.dialog}
      <EditorHead back={`/welders/${welderId}`} backLabel={welder.data?.name ?? ''} actions={<>
        {!isNew && <PdfActions path={`${base}/${id}/pdf`} fallbackName={`ASME_${kind.toUpperCase()}_${number || String(id)}`} disabled={draft.dirty} />}
        {!isNew && can('qualifications.delete') && <Button size="xs" variant="subtle" color="red" onClick={() => setConfirmDelete(true)}>{t('ui.common.delete')}</Button>}
        {!readOnly && <Button size="xs" onClick={() => save.mutate()} loading={save.isPending} disabled={!draft.dirty} data-testid="save">{t('ui.common.save')}</Button>}
      </>}>
        <Title order={3}>{t(`asme_wpq.title.${kind}`)}{number ? ` ${number}` : ''}</Title>
        <Text c="dimmed" size="sm">{t(`asme_wpq.form.${kind}`)}</Text>
        {draft.dirty && <Badge color="orange" variant="light">{t('ui.editor.unsaved')}</Badge>}
      </EditorHead>
      {readOnly && <Alert color="gray" py={6}>{t('ui.qualifications.readOnly')}</Alert>}

      <Section title={t('asme_wpq.sections.identification')} cols={4}>
        {text('certificate_number', t('asme_wpq.fields.certificate_number'))}
        <Select size="xs" label={t('asme_wpq.fields.status')} data={[...new Set([...STATUSES, textOf(values.status) || 'active'])].map((v) => ({ value: v, label: t(`ui.asmeWpq.status.${v}`, { defaultValue: v }) }))} value={textOf(values.status) || 'active'} readOnly={readOnly}
          allowDeselect={false} onChange={(v) => v && draft.set('status', v)} data-field="status" comboboxProps={{ withinPortal: true }} />
        <Select size="xs" label={t('ui.editor.units')} clearable placeholder={t('ui.editor.companyDefault')} readOnly={readOnly} value={textOf(values.unit_system) || null}
          data={[{ value: 'metric', label: t('ui.settings.metric') }, { value: 'imperial', label: t('ui.settings.imperial') }]} onChange={(v) => draft.set('unit_system', v)} data-field="unit_system" comboboxProps={{ withinPortal: true }} />
        {list('wps_followed', t('asme_wpq.fields.wps_followed'))}
        {text('specification_base_metals', t('asme_wpq.fields.base_metals'))}
        {text('thickness', t('asme_wpq.fields.thickness'))}
        {bool('is_test_coupon', t('asme_wpq.fields.test_coupon'))}
        {bool('is_production_weld', t('asme_wpq.fields.production_weld'))}
        {kind === 'wopq' && <>
          {text('p_number_from', `${t('asme_wpq.fields.p_number')} (${t('common.from')})`)}
          {text('p_number_to', `${t('asme_wpq.fields.p_number')} (${t('common.to')})`)}
          {bool('is_plate', t('asme_wpq.fields.plate'))}
          {bool('is_pipe', t('asme_wpq.fields.pipe'))}
          {text('pipe_diameter', t('asme_wpq.fields.pipe_diameter'))}
          {list('positions', t('asme_wpq.fields.positions'))}
          {list('filler_metal_sfa', t('asme_wpq.fields.filler_sfa'))}
          {list('filler_metal_classification', t('asme_wpq.fields.filler_class'))}
        </>}
      </Section>

      <Section title={t('asme_wpq.sections.testing_variables')} cols={0}>
        {kind === 'wpq'
          ? <VariablesTable name="testing_variables" keys={WPQ_VARIABLES} values={values} set={(v) => draft.set('testing_variables', v)} readOnly={readOnly} />
          : <SimpleGrid cols={{ base: 1, lg: 2 }}>
            {(['auto_variables', 'manual_variables'] as const).map((name) => (
              <Stack key={name} gap={4}>
                <Text fw={600} size="sm">{t(`asme_wpq.sections.${name}`)}</Text>
                <VariablesTable name={name} keys={WOPQ_VARIABLES} values={values} set={(v) => draft.set(name, v)} readOnly={readOnly} />
              </Stack>
            ))}
          </SimpleGrid>}
      </Section>

      <SimpleGrid cols={{ base: 1, lg: 2 }}>
        <Section title={t('asme_wpq.sections.results')} cols={2}>
          {RESULT_KEYS.map((k) => (
            <TextInput key={k} size="xs" label={t(`asme_wpq.results.${k}`)} value={textOf(sub('results')[k])} readOnly={readOnly} onChange={(e) => setSub('results', k, e.currentTarget.value)} data-field={`results.${k}`} />
          ))}
        </Section>
        <Section title={t('asme_wpq.sections.certification')} cols={2}>
          {CERTIFICATION_KEYS.map((k) => (
            <TextInput key={k} size="xs" label={k === 'date' ? t('common.date') : t(`asme_wpq.fields.${k}`)} value={textOf(sub('certification')[k])} readOnly={readOnly}
              onChange={(e) => setSub('certification', k, e.currentTarget.value)} data-field={`certification.${k}`} />
          ))}
        </Section>
      </SimpleGrid>

      <Paper withBorder p="md">
        <Group justify="space-between" mb="xs">
          <Title order={5} c="indigo.9">{t('asme_wpq.sections.validity_extensions')}</Title>
          {!readOnly && <Button size="compact-xs" variant="default" onClick={() => setExtensions([...extensions, { date: '', extended_by: '', remarks: '' }])} data-testid="extension-add">{t('ui.asmeWpq.addExtension')}</Button>}
        </Group>
        <Table withTableBorder verticalSpacing={3}>
          <Table.Thead><Table.Tr><Table.Th>{t('common.date')}</Table.Th><Table.Th>{t('asme_wpq.columns.extended_by')}</Table.Th><Table.Th>{t('asme_wpq.columns.remarks')}</Table.Th><Table.Th w={40} /></Table.Tr></Table.Thead>
          <Table.Tbody>
            {extensions.map((row, i) => (
              <Table.Tr key={i}>
                {(['date', 'extended_by', 'remarks'] as const).map((k) => (
                  <Table.Td key={k}><TextInput size="xs" value={textOf(row[k])} readOnly={readOnly} aria-label={k} data-cell={`extension.${k}`}
                    onChange={(e) => setExtensions(extensions.map((r, j) => (j === i ? { ...r, [k]: e.currentTarget.value } : r)))} /></Table.Td>
                ))}
                <Table.Td>{!readOnly && <ActionIcon size="sm" variant="subtle" color="red" aria-label={t('ui.common.delete')} onClick={() => setExtensions(extensions.filter((_, j) => j !== i))}>✕</ActionIcon>}</Table.Td>
              </Table.Tr>
            ))}
            {extensions.length === 0 && <Table.Tr><Table.Td colSpan={4}><Text size="xs" c="dimmed">{t('ui.asmeWpq.noExtensions')}</Text></Table.Td></Table.Tr>}
          </Table.Tbody>
        </Table>
      </Paper>
      <Modal opened={confirmDelete} onClose={() => setConfirmDelete(false)} title={t('ui.asmeWpq.deleteTitle')}>
        <Text size="sm">{t('ui.asmeWpq.deleteText', { number: number || `#${String(id)}` })}</Text>
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={() => setConfirmDelete(false)}>{t('ui.common.cancel')}</Button>
          <Button color="red" loading={remove.isPending} onClick={() => remove.mutate()}>{t('ui.common.delete')}</Button>
        </Group>
      </Modal>
    </Stack>
  );
}

export function WpqEditor() {
  return <AsmePerformanceEditor kind="wpq" />;
}
export function WopqEditor() {
  return <AsmePerformanceEditor kind="wopq" />;
}
