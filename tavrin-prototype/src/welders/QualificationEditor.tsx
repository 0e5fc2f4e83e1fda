import { useEffect, useMemo, useState } from 'react';
import {
  ActionIcon, Alert, Anchor, Autocomplete, Badge, Button, Checkbox, FileButton, Group, Modal, Paper, Select, SimpleGrid, Stack, Table, Text,
  TextInput, Title,
} from '@mantine/core';
import { useDebouncedValue, useHotkeys } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate, useParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api, request, requestBlob, saveBlob } from '../api/client';
import type { BaseMetal, FillerMetal, Paged } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { useRecordDraft } from '../documents/editorState';
import { textOf } from '../documents/fields';
import { PdfActions } from '../documents/PdfActions';
import { Section } from '../documents/Section';
import { fieldError, notifyError, notifySuccess } from '../ui/errors';
import { useUnsavedGuard } from '../ui/useUnsavedGuard';
import { CataloguePicker } from '../catalogues/CataloguePicker';
import { EditorHead } from './EditorHead';
import { ConfirmFields, ValidityBadge, useQualificationRefresh } from './QualificationBits';
import { mergeRange, rangeTexts, type ComputedRange } from './rangeOfQualification';
import { parseQualDate, todayText, type Qualification, type Welder, type WelderListItem } from './welderTypes';

const READ_ONLY = ['id', 'welder_id', 'designation', 'renewals', 'confirmations', 'attachment_path', 'attachment_name', 'created_at', 'updated_at'];
const STANDARDS = ['ISO 9606', 'ISO 14732', 'EN 287-1'];
const OVERRIDES = 'roq_overrides';

/** Test variables in the order of the certificate, with the usual entries as suggestions. */
const VARIABLES: { key: string; options?: string[]; only?: 'iso14732' | 'welder' }[] = [
  { key: 'process', options: ['111', '114', '121', '125', '131', '135', '136', '138', '141', '142', '15', '311'] },
  { key: 'second_process', options: ['111', '135', '136', '138', '141'] },
  { key: 'product_type', options: ['P', 'T'], only: 'welder' },
  { key: 'joint_type', options: ['BW', 'FW'], only: 'welder' },
  { key: 'material_group', options: ['1.1', '1.2', '8', '10', '21', '22', '23'], only: 'welder' },
  { key: 'filler_group', options: ['FM1', 'FM2', 'FM3', 'FM4', 'FM5', 'FM6'], only: 'welder' },
  { key: 'filler_type', options: ['nm', 'A', 'RA', 'RB', 'RC', 'RR', 'R', 'B', 'C', 'S', 'M', 'P', 'V', 'W', 'Y', 'Z'], only: 'welder' },
  { key: 'thickness', only: 'welder' },
  { key: 'deposit_thickness', only: 'welder' },
  { key: 'diameter', only: 'welder' },
  { key: 'welding_position', options: ['PA', 'PB', 'PC', 'PD', 'PE', 'PF', 'PG', 'PH', 'PJ', 'H-L045', 'J-L045'], only: 'welder' },
  { key: 'second_welding_position', options: ['PA', 'PB', 'PC', 'PD', 'PE', 'PF', 'PG', 'PH', 'PJ', 'H-L045', 'J-L045'], only: 'welder' },
  { key: 'weld_details', options: ['ss nb', 'ss mb', 'bs', 'ss gb', 'bs gg', 'ss fb', 'lw', 'rw'], only: 'welder' },
  { key: 'single_or_multi_layer', options: ['sl', 'ml'], only: 'welder' },
  { key: 'mech_single_or_multi_run', options: ['single', 'multi'], only: 'iso14732' },
  { key: 'auto_single_or_multi_run', options: ['single', 'multi'], only: 'iso14732' },
];
const RANGE_KEYS = [...VARIABLES.map((v) => v.key), 'fillet_welding_positions'];
const RESULT_TYPES = ['visual_testing', 'radiographic_testing', 'bend_test', 'fracture_test', 'macroscopic_examination'];

function objectOf(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function Attachment({ q, canEdit }: { q: Qualification; canEdit: boolean }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const base = `/api/welders/${q.welder_id}/qualifications/${q.id}`;
  const done = (r: Qualification) => client.setQueryData(['qualification', r.id], r);
  const upload = useMutation({ mutationFn: (f: File) => api.upload<Qualification>(`${base}/attachment`, f), onSuccess: done, onError: (e) => notifyError(e) });
  const remove = useMutation({ mutationFn: () => request<Qualification>(`${base}/attachment`, { method: 'DELETE' }), onSuccess: done, onError: (e) => notifyError(e) });
  async function download() {
    try {
      const { blob, filename } = await requestBlob(`${base}/attachment`);
      saveBlob(blob, filename ?? q.attachment_name ?? 'attachment.pdf');
    } catch (e) {
      notifyError(e);
    }
  }
  return (
    <Stack gap="xs" data-testid="certificate-attachment">
      <Text size="sm" c="dimmed">{t('ui.qualifications.attachmentHint')}</Text>
      <Group gap="xs">
        {q.attachment_path
          ? <><Anchor size="sm" onClick={() => void download()} data-testid="attachment-name">{q.attachment_name ?? 'attachment.pdf'}</Anchor>
            {canEdit && <ActionIcon size="sm" variant="subtle" color="red" aria-label={t('ui.common.delete')} onClick={() => remove.mutate()}>✕</ActionIcon>}</>
          : <Text size="sm" c="dimmed">{t('ui.qualifications.noAttachment')}</Text>}
      </Group>
      {canEdit && (
        <FileButton onChange={(f) => f && upload.mutate(f)} accept="application/pdf">
          {(props) => <Button size="xs" variant="default" w="fit-content" {...props} loading={upload.isPending} data-testid="attachment-upload">{t('ui.qualifications.attachmentUpload')}</Button>}
        </FileButton>
      )}
    </Stack>
  );
}

function TransferDialog({ q, opened, onClose }: { q: Qualification; opened: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [search, setSearch] = useState('');
  const [target, setTarget] = useState<string | null>(null);
  const [debounced] = useDebouncedValue(search, 250);
  const welders = useQuery({
    queryKey: ['welders', 'pick', debounced], enabled: opened,
    queryFn: () => api.get<Paged<WelderListItem>>('/api/welders', { search: debounced, is_active: true, page_size: 50 }),
  });
  const copy = useMutation({
    mutationFn: () => api.post<Qualification>(`/api/welders/${q.welder_id}/qualifications/${q.id}/duplicate`, {}, { target_welder_id: Number(target) }),
    onSuccess: (c) => {
      void client.invalidateQueries({ queryKey: ['qualifications'] });
      notifySuccess(t('ui.qualifications.transferred'));
      onClose();
      navigate(`/welders/${c.welder_id}/qualifications/${c.id}`);
    },
    onError: (e) => notifyError(e),
  });
  const data = (welders.data?.items ?? []).map((w) => ({ value: String(w.id), label: [w.name, w.welder_number].filter(Boolean).join(' · ') }));
  return (
    <Modal opened={opened} onClose={onClose} title={t('ui.qualifications.transferTitle')}>
      <Text size="sm" mb="sm">{t('ui.qualifications.transferText')}</Text>
      <Select searchable label={t('ui.qualifications.targetWelder')} data={data} value={target} onChange={setTarget} searchValue={search}
        onSearchChange={setSearch} filter={({ options }) => options} nothingFoundMessage={t('ui.welders.none')} data-testid="transfer-target" comboboxProps={{ withinPortal: true }} />
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={onClose}>{t('ui.common.cancel')}</Button>
        <Button disabled={!target} loading={copy.isPending} onClick={() => copy.mutate()} data-testid="transfer-submit">{t('ui.qualifications.transfer')}</Button>
      </Group>
    </Modal>
  );
}

function RenewDialog({ q, opened, onClose }: { q: Qualification; opened: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const refresh = useQualificationRefresh();
  const [date, setDate] = useState(todayText());
  const [validTo, setValidTo] = useState('');
  const [examiner, setExaminer] = useState('');
  const renew = useMutation({
    mutationFn: () => api.post<Qualification>(`/api/welders/${q.welder_id}/qualifications/${q.id}/renew`, { date: date.trim(), valid_to: validTo.trim(), examiner: examiner.trim() }),
    onSuccess: (r) => {
      refresh(r);
      notifySuccess(t('ui.qualifications.renewed', { date: r.valid_to }));
      onClose();
    },
    onError: (e) => notifyError(e),
  });
  const bad = (v: string) => (v && !parseQualDate(v) ? t('ui.qualifications.dateForm') : undefined);
  return (
    <Modal opened={opened} onClose={onClose} title={t('qualification.sections.renewals')}>
      <Stack gap="xs">
        <Text size="sm" c="dimmed">{t('qualification.renewalNote')}</Text>
        <TextInput label={t('common.date')} value={date} onChange={(e) => setDate(e.currentTarget.value)} error={bad(date)} data-field="renew-date" />
        <TextInput label={t('ui.qualifications.newValidTo')} withAsterisk value={validTo} onChange={(e) => setValidTo(e.currentTarget.value)} error={bad(validTo)} data-field="renew-valid-to" />
        <TextInput label={t('qualification.fields.examiner')} value={examiner} onChange={(e) => setExaminer(e.currentTarget.value)} data-field="renew-examiner" />
      </Stack>
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={onClose}>{t('ui.common.cancel')}</Button>
        <Button disabled={!parseQualDate(validTo) || !parseQualDate(date)} loading={renew.isPending} onClick={() => renew.mutate()} data-testid="renew-submit">{t('ui.qualifications.renew')}</Button>
      </Group>
    </Modal>
  );
}

function ConfirmDialog({ q, opened, onClose }: { q: Qualification; opened: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const refresh = useQualificationRefresh();
  const [date, setDate] = useState(todayText());
  const [body, setBody] = useState('');
  const confirm = useMutation({
    mutationFn: () => api.post<Qualification>(`/api/welders/${q.welder_id}/qualifications/${q.id}/confirm`, { date: date.trim(), confirming_body: body }),
    onSuccess: (r) => {
      refresh(r);
      notifySuccess(t('ui.qualifications.confirmedCount', { count: 1 }));
      onClose();
    },
    onError: (e) => notifyError(e),
  });
  return (
    <Modal opened={opened} onClose={onClose} title={t('qualification.sections.confirmations')}>
      <ConfirmFields date={date} body={body} setDate={setDate} setBody={setBody} />
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={onClose}>{t('ui.common.cancel')}</Button>
        <Button disabled={!parseQualDate(date)} loading={confirm.isPending} onClick={() => confirm.mutate()} data-testid="confirm-submit">{t('ui.qualifications.confirm')}</Button>
      </Group>
    </Modal>
  );
}

export default function QualificationEditor() {
  const { welderId: welderParam, qid } = useParams();
  const welderId = Number(welderParam);
  const isNew = qid === 'new';
  const id = isNew ? null : Number(qid);
  const { t } = useTranslation();
  const { can } = useAuth();
  const navigate = useNavigate();
  const client = useQueryClient();
  const draft = useRecordDraft(isNew ? { standard: 'ISO 9606', sub_standard: 1, test_data: {}, range_of_qualification: {}, test_results: [] } : null);
  const guard = useUnsavedGuard(draft.dirty);
  const [error, setError] = useState<unknown>(null);
  const [dialog, setDialog] = useState<'renew' | 'confirm' | 'transfer' | 'delete' | null>(null);
  const welder = useQuery({ queryKey: ['welder', welderId], queryFn: () => api.get<Welder>(`/api/welders/${welderId}`) });
  const record = useQuery({ queryKey: ['qualification', id], queryFn: () => api.get<Qualification>(`/api/welders/${welderId}/qualifications/${id}`), enabled: id !== null });
  useEffect(() => {
    // Renewals, confirmations and the attachment arrive as new records; the form's own edits stay.
    if (!record.data) return;
    if (!draft.original || !draft.dirty) draft.load(record.data as unknown as Record<string, unknown>);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [record.data]);

  const values = draft.values;
  const standard = textOf(values.standard);
  const family = standard === 'ISO 14732' ? 'iso14732' : 'welder';
  const testData = objectOf(values.test_data);
  const stored = objectOf(values.range_of_qualification);
  const overrides = Array.isArray(testData[OVERRIDES]) ? (testData[OVERRIDES] as string[]) : [];
  const readOnly = isNew ? !can('qualifications.create') : !can('qualifications.edit');
  const setTest = (key: string, value: unknown) => draft.set('test_data', { ...testData, [key]: value });

  // The server works the range out from the test conditions; a user's own entries win.
  const conditions = useMemo(() => {
    const { [OVERRIDES]: _, ...rest } = testData;
    return { standard, sub_standard: values.sub_standard ?? 0, test_data: rest };
  }, [standard, values.sub_standard, testData]);
  const [debouncedConditions] = useDebouncedValue(conditions, 300);
  const computed = useQuery({
    queryKey: ['roq', debouncedConditions],
    queryFn: () => api.post<{ range_of_qualification: ComputedRange }>('/api/qualifications/calculate-roq', debouncedConditions),
    placeholderData: (old) => old,
  });
  const computedTexts = useMemo(
    () => (computed.data ? rangeTexts(computed.data.range_of_qualification, debouncedConditions.test_data) : null),
    [computed.data, debouncedConditions],
  );
  const conditionsEdited = isNew || draft.changes.some((k) => k === 'test_data' || k === 'standard' || k === 'sub_standard');
  useEffect(() => {
    if (!computedTexts || !conditionsEdited || readOnly) return;
    const merged = mergeRange(computedTexts, stored, overrides);
    if (JSON.stringify(merged) !== JSON.stringify(stored)) draft.set('range_of_qualification', merged);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [computedTexts, conditionsEdited]);
  const setRange = (key: string, value: string) => {
    draft.set('range_of_qualification', { ...stored, [key]: value });
    if (!overrides.includes(key)) draft.set('test_data', { ...testData, [OVERRIDES]: [...overrides, key] });
  };
  const resetRange = (key: string) => {
    const next = { ...stored };
    if (computedTexts?.[key]) next[key] = computedTexts[key];
    else delete next[key];
    draft.set('range_of_qualification', next);
    draft.set('test_data', { ...testData, [OVERRIDES]: overrides.filter((k) => k !== key) });
  };

  const save = useMutation({
    mutationFn: async () => {
      const body: Record<string, unknown> = {};
      const keys = isNew ? Object.keys(values) : draft.changes;
      for (const key of keys) if (!READ_ONLY.includes(key)) body[key] = values[key];
      return isNew
        ? api.post<Qualification>(`/api/welders/${welderId}/qualifications`, body)
        : api.put<Qualification>(`/api/welders/${welderId}/qualifications/${id}`, body);
    },
    onSuccess: (saved) => {
      setError(null);
      draft.load(saved as unknown as Record<string, unknown>);
      client.setQueryData(['qualification', saved.id], saved);
      void client.invalidateQueries({ queryKey: ['qualifications', welderId] });
      void client.invalidateQueries({ queryKey: ['reminders'] });
      notifySuccess(t('ui.editor.saved'));
      if (isNew) { guard.release(); navigate(`/welders/${welderId}/qualifications/${saved.id}`, { replace: true }); }
    },
    onError: (e) => { setError(e); notifyError(e, t('ui.editor.saveFailed')); },
  });
  const remove = useMutation({
    mutationFn: () => api.del(`/api/welders/${welderId}/qualifications/${id}`),
    onSuccess: () => { void client.invalidateQueries({ queryKey: ['qualifications', welderId] }); guard.release(); navigate(`/welders/${welderId}`); },
    onError: (e) => notifyError(e),
  });
  useHotkeys([['mod+S', () => { if (!readOnly && draft.dirty) save.mutate(); }]], []);

  if (!isNew && !record.data) return record.isError ? <Alert color="red">{String(record.error)}</Alert> : null;
  const q = record.data;
  const text = (name: string, label: string, required = false) => (
    <TextInput key={name} size="xs" label={label} value={textOf(values[name])} readOnly={readOnly} withAsterisk={required} error={fieldError(error, name)}
      data-field={name} onChange={(e) => draft.set(name, e.currentTarget.value)} />
  );
  const variables = VARIABLES.filter((v) => !v.only || v.only === family);
  const results = Array.isArray(values.test_results) ? (values.test_results as Record<string, unknown>[]) : [];
  const setResults = (rows: Record<string, unknown>[]) => draft.set('test_results', rows);
  const second = objectOf(testData.second_piece);
  const confirmations = Array.isArray(q?.confirmations) ? q!.confirmations : [];
  const renewals = Array.isArray(q?.renewals) ? q!.renewals : [];
  const shownRange = RANGE_KEYS.filter((k) => stored[k] || computedTexts?.[k] || testData[k]);

  return (
    <Stack gap="md" maw={1280}>
      {guard.dialog}
      <EditorHead back={`/welders/${welderId}`} backLabel={welder.data?.name ?? ''} actions={<>
        {q && <PdfActions path={`/api/welders/${welderId}/qualifications/${q.id}/pdf`} fallbackName={`qualification_${q.id}`} disabled={draft.dirty} />}
        {q && can('qualifications.create') && <Button size="xs" variant="default" onClick={() => setDialog('transfer')} data-testid="transfer">{t('ui.qualifications.transfer')}</Button>}
        {q && can('qualifications.delete') && <Button size="xs" variant="subtle" color="red" onClick={() => setDialog('delete')}>{t('ui.common.delete')}</Button>}
        {!readOnly && <Button size="xs" onClick={() => save.mutate()} loading={save.isPending} disabled={!draft.dirty} data-testid="save">{t('ui.common.save')}</Button>}
      </>}>
        <Stack gap={2}>
          <Group gap="xs" wrap="nowrap">
            <Title order={3} data-testid="designation" style={{ overflowWrap: 'anywhere' }}>{q?.designation || t('ui.qualifications.new')}</Title>
            {draft.dirty && <Badge color="orange" variant="light" style={{ flexShrink: 0 }}>{t('ui.editor.unsaved')}</Badge>}
            {q && <ValidityBadge validTo={q.valid_to} />}
          </Group>
          {q && <Text size="xs" c="dimmed">{t('ui.qualifications.designationHint')}</Text>}
        </Stack>
      </EditorHead>
      {readOnly && <Alert color="gray" py={6}>{t('ui.qualifications.readOnly')}</Alert>}

      <Section title={t('ui.qualifications.standard')} cols={4}>
        <Select size="xs" label={t('ui.qualifications.standard')} data={STANDARDS} value={standard} readOnly={readOnly} allowDeselect={false}
          onChange={(v) => v && draft.set('standard', v)} data-field="standard" comboboxProps={{ withinPortal: true }} />
        {family === 'welder' && standard !== 'EN 287-1' && (
          <Select size="xs" label={t('ui.qualifications.part')} value={String(values.sub_standard === 0 ? 1 : values.sub_standard ?? 1)} readOnly={readOnly} allowDeselect={false}
            data={['1', '2', '3', '4', '5'].map((p) => ({ value: p, label: `ISO 9606-${p}` }))} onChange={(v) => v && draft.set('sub_standard', Number(v))} data-field="sub_standard" comboboxProps={{ withinPortal: true }} />
        )}
        {text('certificate_number', t('qualification.fields.certificate_number'))}
        {text('test_date', t('qualification.fields.test_date'))}
      </Section>

      <Section title={t('qualification.sections.conditions')} cols={0}>
        <SimpleGrid cols={{ base: 2, lg: 4 }} spacing="sm" verticalSpacing={6}>
          {variables.map((v) => (
            <Autocomplete key={v.key} size="xs" label={t(`qualification.variables.${v.key}`)} value={textOf(testData[v.key])} readOnly={readOnly} data={v.options ?? []}
              onChange={(value) => setTest(v.key, value)} data-field={`test_data.${v.key}`} comboboxProps={{ withinPortal: true }} />
          ))}
        </SimpleGrid>
        {family === 'welder' && (
          <SimpleGrid cols={{ base: 1, lg: 2 }} spacing="sm" mt="sm">
            <Group gap="xs" align="flex-end" wrap="nowrap">
              <TextInput size="xs" style={{ flex: 1 }} label={t('ui.qualifications.baseMetal')} value={textOf(testData.base_metal)} readOnly={readOnly}
                onChange={(e) => setTest('base_metal', e.currentTarget.value)} data-field="test_data.base_metal" />
              {!readOnly && <CataloguePicker kind="materials" label={`${t('ui.catalogues.materials')} …`} testId="pick-base-metal" onPick={(m) => {
                // The parent material's group (ISO/TR 15608) is what the designation of 142/311 and the range read.
                const metal = m as BaseMetal;
                draft.set('test_data', { ...testData, base_metal: [metal.name, metal.number].filter(Boolean).join(' / '), material_group: metal.group_id });
              }} />}
            </Group>
            <Group gap="xs" align="flex-end" wrap="nowrap">
              <TextInput size="xs" style={{ flex: 1 }} label={t('ui.qualifications.fillerMetal')} value={textOf(testData.filler_metal)} readOnly={readOnly}
                onChange={(e) => setTest('filler_metal', e.currentTarget.value)} data-field="test_data.filler_metal" />
              {!readOnly && <CataloguePicker kind="fillers" label={`${t('ui.catalogues.fillers')} …`} testId="pick-filler-metal" onPick={(f) => {
                const filler = f as FillerMetal;
                setTest('filler_metal', [filler.trade_name, filler.name].filter(Boolean).join(' – '));
              }} />}
            </Group>
          </SimpleGrid>
        )}
        {family === 'welder' && (
          <Group mt="sm" gap="sm" align="flex-end">
            <Checkbox label={t('ui.qualifications.double')} checked={testData.is_double === true} disabled={readOnly} onChange={(e) => setTest('is_double', e.currentTarget.checked)} data-field="test_data.is_double" />
            {testData.is_double === true && ['thickness', 'deposit_thickness', 'diameter'].map((k) => (
              <TextInput key={k} size="xs" label={`${t('qualification.fields.second_piece')}: ${t(`qualification.variables.${k}`)}`} value={textOf(second[k])} readOnly={readOnly}
                onChange={(e) => setTest('second_piece', { ...second, [k]: e.currentTarget.value })} data-field={`test_data.second_piece.${k}`} />
            ))}
          </Group>
        )}
      </Section>

      <Section title={t('qualification.fields.range')} cols={0}>
        <Text size="xs" c="dimmed" mb={6}>{t('ui.qualifications.rangeHint')}</Text>
        <Table withTableBorder verticalSpacing={3} data-testid="range-table">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>{t('qualification.fields.variable')}</Table.Th>
              <Table.Th>{t('qualification.fields.test_piece')}</Table.Th>
              <Table.Th>{t('ui.qualifications.computed')}</Table.Th>
              <Table.Th w="38%">{t('qualification.fields.range')}</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {shownRange.map((key) => {
              const own = overrides.includes(key);
              return (
                <Table.Tr key={key} data-testid={`range-${key}`}>
                  <Table.Td><Text size="sm">{t(`qualification.variables.${key}`)}</Text></Table.Td>
                  <Table.Td><Text size="sm">{textOf(testData[key])}</Text></Table.Td>
                  <Table.Td><Text size="sm" c="dimmed" data-testid="range-computed">{computedTexts?.[key] ?? ''}</Text></Table.Td>
                  <Table.Td>
                    <Group gap={4} wrap="nowrap">
                      <TextInput size="xs" style={{ flex: 1 }} value={textOf(stored[key])} readOnly={readOnly} onChange={(e) => setRange(key, e.currentTarget.value)}
                        aria-label={t(`qualification.variables.${key}`)} data-field={`range.${key}`} />
                      {own && <Badge size="xs" variant="light" color="grape">{t('ui.qualifications.overridden')}</Badge>}
                      {own && !readOnly && <ActionIcon size="sm" variant="subtle" onClick={() => resetRange(key)} aria-label={t('ui.qualifications.useComputed')} title={t('ui.qualifications.useComputed')}>↺</ActionIcon>}
                    </Group>
                  </Table.Td>
                </Table.Tr>
              );
            })}
          </Table.Tbody>
        </Table>
        {(computed.data?.range_of_qualification.notes ?? []).length > 0 && (
          <Alert color="blue" variant="light" mt="xs" py={6} title={t('qualification.variables.notes')}>
            <Stack gap={2}>{(computed.data?.range_of_qualification.notes ?? []).map((n) => <Text size="xs" key={n}>{n}</Text>)}</Stack>
          </Alert>
        )}
      </Section>

      <Section title={t('qualification.sections.results')} cols={0}>
        <Table withTableBorder verticalSpacing={3}>
          <Table.Tbody>
            {results.map((row, i) => {
              const [type, value] = Object.entries(row)[0] ?? ['', ''];
              const setRow = (nextType: string, nextValue: unknown) => setResults(results.map((r, j) => (j === i ? { [nextType]: nextValue } : r)));
              return (
                <Table.Tr key={i} data-testid="result-row">
                  <Table.Td w="40%">
                    <Select size="xs" data={[...new Set([...RESULT_TYPES, type].filter(Boolean))].map((k) => ({ value: k, label: t(`qualification.results.${k}`, { defaultValue: k }) }))}
                      value={type || null} readOnly={readOnly} onChange={(v) => v && setRow(v, value)} aria-label={t('qualification.results.test_type')} data-cell="type" comboboxProps={{ withinPortal: true }} />
                  </Table.Td>
                  <Table.Td><TextInput size="xs" value={textOf(value)} readOnly={readOnly} onChange={(e) => setRow(type, e.currentTarget.value)} aria-label={t('qualification.results.result')} data-cell="result" /></Table.Td>
                  <Table.Td w={40}>{!readOnly && <ActionIcon size="sm" variant="subtle" color="red" aria-label={t('ui.common.delete')} onClick={() => setResults(results.filter((_, j) => j !== i))}>✕</ActionIcon>}</Table.Td>
                </Table.Tr>
              );
            })}
          </Table.Tbody>
        </Table>
        {!readOnly && (
          <Button size="compact-xs" variant="default" mt="xs" data-testid="result-add"
            onClick={() => setResults([...results, { [RESULT_TYPES.find((k) => !results.some((r) => k in r)) ?? 'visual_testing']: '' }])}>
            {t('ui.qualifications.addResult')}
          </Button>
        )}
      </Section>

      <Section title={t('qualification.sections.examiner')} cols={3}>
        {text('examiner_name', t('qualification.fields.examiner'))}
        {text('examiner_signature', t('ui.qualifications.signature'))}
        {text('examining_body', t('qualification.fields.examining_body'))}
        {text('valid_from', t('qualification.fields.valid_from'))}
        {text('valid_to', t('qualification.fields.valid_to'))}
      </Section>

      {q && (
        <SimpleGrid cols={{ base: 1, lg: 3 }}>
          <Paper withBorder p="md">
            <Group justify="space-between" mb="xs">
              <Title order={5} c="indigo.9">{t('qualification.sections.confirmations')}</Title>
              {can('qualifications.edit') && <Button size="compact-xs" variant="default" disabled={draft.dirty} onClick={() => setDialog('confirm')} data-testid="confirm">{t('ui.qualifications.confirm')}</Button>}
            </Group>
            <Table verticalSpacing={2}>
              <Table.Tbody>
                {confirmations.map((c, i) => {
                  const entry = objectOf(c);
                  return <Table.Tr key={i} data-testid="confirmation-row"><Table.Td>{textOf(entry.date)}</Table.Td><Table.Td>{textOf(entry.confirming_body)}</Table.Td></Table.Tr>;
                })}
                {confirmations.length === 0 && <Table.Tr><Table.Td><Text size="xs" c="dimmed">{t('ui.qualifications.noConfirmations')}</Text></Table.Td></Table.Tr>}
              </Table.Tbody>
            </Table>
          </Paper>
          <Paper withBorder p="md">
            <Group justify="space-between" mb="xs">
              <Title order={5} c="indigo.9">{t('qualification.sections.renewals')}</Title>
              {can('qualifications.edit') && <Button size="compact-xs" variant="default" disabled={draft.dirty} onClick={() => setDialog('renew')} data-testid="renew">{t('ui.qualifications.renew')}</Button>}
            </Group>
            <Table verticalSpacing={2}>
              <Table.Tbody>
                {renewals.map((r, i) => (
                  <Table.Tr key={i} data-testid="renewal-row"><Table.Td>{textOf(r.date)}</Table.Td><Table.Td>→ {textOf(r.valid_to)}</Table.Td><Table.Td>{textOf(r.examiner)}</Table.Td></Table.Tr>
                ))}
                {renewals.length === 0 && <Table.Tr><Table.Td><Text size="xs" c="dimmed">{t('ui.qualifications.noRenewals')}</Text></Table.Td></Table.Tr>}
              </Table.Tbody>
            </Table>
          </Paper>
          <Paper withBorder p="md">
            <Title order={5} c="indigo.9" mb="xs">{t('ui.qualifications.attachment')}</Title>
            <Attachment q={q} canEdit={can('qualifications.edit')} />
          </Paper>
        </SimpleGrid>
      )}
      {!q && <Text size="sm" c="dimmed">{t('ui.qualifications.saveFirst')}</Text>}

      {q && <RenewDialog q={q} opened={dialog === 'renew'} onClose={() => setDialog(null)} />}
      {q && <ConfirmDialog q={q} opened={dialog === 'confirm'} onClose={() => setDialog(null)} />}
      {q && <TransferDialog q={q} opened={dialog === 'transfer'} onClose={() => setDialog(null)} />}
      <Modal opened={dialog === 'delete'} onClose={() => setDialog(null)} title={t('ui.qualifications.deleteTitle')}>
        <Text size="sm">{t('ui.qualifications.deleteText', { designation: q?.designation || standard })}</Text>
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={() => setDialog(null)}>{t('ui.common.cancel')}</Button>
          <Button color="red" loading={remove.isPending} onClick={() => remove.mutate()}>{t('ui.common.delete')}</Button>
        </Group>
      </Modal>
    </Stack>
  );
}
