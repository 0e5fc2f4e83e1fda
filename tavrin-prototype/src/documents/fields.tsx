import { createContext, useContext, useState } from 'react';
import { Autocomplete, Button, Checkbox, FileButton, Group, Image, Stack, Text, Textarea, TextInput } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import { fieldError } from '../ui/errors';

export interface EditorState {
  values: Record<string, unknown>;
  set: (key: string, value: unknown) => void;
  error: unknown;
  readOnly: boolean;
  /** Field options of the company settings are stored under this prefix plus the field name. */
  optionsPrefix: string;
}

export const EditorContext = createContext<EditorState | null>(null);

export function useEditor(): EditorState {
  const state = useContext(EditorContext);
  if (!state) throw new Error('field outside an editor');
  return state;
}

export function textOf(value: unknown): string {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

/** Company option list for a field, fetched when the field is first focused. */
export function useFieldOptions(key: string, enabled: boolean): string[] {
  const query = useQuery({
    queryKey: ['field-options', key],
    queryFn: () => api.get<{ options: string[] }>(`/api/settings/field-options/${key}`),
    enabled,
    staleTime: 5 * 60_000,
  });
  return query.data?.options ?? [];
}

/** A text field of the record; with `options` it suggests the company's list for that field. */
export function Field({ name, label, options = true, multiline = false, span }: {
  name: string; label?: string; options?: boolean; multiline?: boolean; span?: number;
}) {
  const { t } = useTranslation();
  const editor = useEditor();
  const [focused, setFocused] = useState(false);
  const list = useFieldOptions(`${editor.optionsPrefix}${name}`, options && focused && !editor.readOnly);
  const caption = label ?? t(`doc.fields.${name}`, { defaultValue: name });
  const common = {
    label: caption,
    value: textOf(editor.values[name]),
    error: fieldError(editor.error, name),
    readOnly: editor.readOnly,
    'data-field': name,
    style: span ? { gridColumn: `span ${span}` } : undefined,
  };
  if (multiline)
    return <Textarea {...common} autosize minRows={2} maxRows={8} size="xs" onChange={(e) => editor.set(name, e.currentTarget.value)} />;
  if (!options)
    return <TextInput {...common} onChange={(e) => editor.set(name, e.currentTarget.value)} />;
  return (
    <Autocomplete
      {...common}
      size="xs"
      data={list}
      onFocus={() => setFocused(true)}
      onChange={(value) => editor.set(name, value)}
      comboboxProps={{ withinPortal: true }}
    />
  );
}

export function BoolField({ name, label }: { name: string; label: string }) {
  const editor = useEditor();
  return (
    <Checkbox
      label={label}
      checked={editor.values[name] === true}
      disabled={editor.readOnly}
      onChange={(e) => editor.set(name, e.currentTarget.checked)}
      mt="lg"
      data-field={name}
    />
  );
}

/** Text of a list of texts, edited as comma-separated text; the typed text stays while focused. */
export function ListInput({ value, onChange, ...rest }: {
  value: unknown; onChange: (list: string[]) => void; label?: string; readOnly?: boolean; error?: string; size?: 'xs' | 'sm'; 'aria-label'?: string;
  'data-field'?: string; 'data-cell'?: string;
}) {
  const joined = Array.isArray(value) ? value.map(textOf).join(', ') : textOf(value);
  const [text, setText] = useState<string | null>(null);
  return (
    <TextInput
      {...rest}
      size={rest.size ?? 'xs'}
      value={text ?? joined}
      onFocus={() => setText(joined)}
      onBlur={() => setText(null)}
      onChange={(e) => {
        setText(e.currentTarget.value);
        onChange(e.currentTarget.value.split(',').map((s) => s.trim()).filter(Boolean));
      }}
    />
  );
}

export function ListField({ name, label }: { name: string; label: string }) {
  const editor = useEditor();
  return <ListInput label={label} value={editor.values[name]} onChange={(list) => editor.set(name, list)} readOnly={editor.readOnly} error={fieldError(editor.error, name)} data-field={name} />;
}

/** The document's own logo as a data URL; empty means the company logo is printed. */
export function LogoField({ label, hint }: { label: string; hint: string }) {
  const editor = useEditor();
  const value = textOf(editor.values.logo_data);
  const read = (file: File | null) => {
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => editor.set('logo_data', String(reader.result));
    reader.readAsDataURL(file);
  };
  return (
    <Stack gap={4}>
      <Text size="xs" fw={500}>{label}</Text>
      {value ? <Image src={value} alt="" h={48} w="auto" fit="contain" /> : <Text size="xs" c="dimmed">{hint}</Text>}
      {!editor.readOnly && (
        <Group gap={4}>
          <FileButton onChange={read} accept="image/png,image/jpeg,image/gif,image/bmp,image/svg+xml">
            {(props) => <Button size="compact-xs" variant="default" {...props}>{label}…</Button>}
          </FileButton>
          {value && <Button size="compact-xs" variant="subtle" color="red" onClick={() => editor.set('logo_data', null)}>✕</Button>}
        </Group>
      )}
    </Stack>
  );
}
